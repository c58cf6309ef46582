# The program installed as a desktop program, laid out the way its self-update replaces it:
#
#   <prefix>/lib/velnar/versions/<version>/bin/velnar   the program
#   <prefix>/lib/velnar/current -> versions/<version>   what every entry point names
#   <prefix>/bin/velnar -> ../lib/velnar/current/bin/velnar
#   <prefix>/share/applications/velnar.desktop         the application menu's entry
#   <prefix>/share/icons/hicolor/scalable/apps/velnar.svg
#
# Run by `cmake --install` (the install rule of the top-level CMakeLists.txt sets VELNAR_ACTION
# install, VELNAR_PROGRAM, VELNAR_VERSION, VELNAR_ICON and VELNAR_STRIP) with DESTDIR and the
# prefix honoured; and by `cmake -DVELNAR_ACTION=uninstall -DCMAKE_INSTALL_PREFIX=<prefix> -P` for
# scripts/install --uninstall, which removes exactly what the install step and the updates put
# there. The home and data folders are never touched.
#
# A version folder is never changed in place: a reinstall of the same version is unpacked into a
# new folder, `current` switched to it, and only then is the old folder replaced, so `current`
# always names a whole program. After a switch to another version the one `current` named before
# stays (to go back to) and older ones are removed, as an update does.

cmake_minimum_required(VERSION 3.25)

set(velnar_root_dir "lib/velnar")
set(velnar_program_name "velnar")

# Points `link` at `target` in one step: a fresh link beside it renamed over it.
function(velnar_switch_link link target)
  if(EXISTS "${link}" AND NOT IS_SYMLINK "${link}")
    message(FATAL_ERROR "${link} exists and is not a link; move it away and install again")
  endif()
  get_filename_component(dir "${link}" DIRECTORY)
  get_filename_component(name "${link}" NAME)
  string(RANDOM LENGTH 16 ALPHABET "0123456789abcdef" suffix)
  set(fresh "${dir}/.${name}-${suffix}")
  file(CREATE_LINK "${target}" "${fresh}" RESULT created SYMBOLIC)
  if(NOT created EQUAL 0)
    message(FATAL_ERROR "cannot link ${fresh}: ${created}")
  endif()
  file(RENAME "${fresh}" "${link}" RESULT renamed)
  if(NOT renamed EQUAL 0)
    file(REMOVE "${fresh}")
    message(FATAL_ERROR "cannot switch ${link}: ${renamed}")
  endif()
endfunction()

function(velnar_remove path)
  if(IS_SYMLINK "${path}" OR NOT IS_DIRECTORY "${path}")
    file(REMOVE "${path}")
  else()
    file(REMOVE_RECURSE "${path}")
  endif()
endfunction()

# A value of a desktop entry's Exec key: quoted when it holds a reserved character (", `, $ and \
# then take a backslash), % doubled, then the string escapes every value takes.
function(velnar_exec_argument out text)
  set(value "${text}")
  if(value MATCHES "[ \t\n\"'\\\\><~|&;$*?#()`]" OR value STREQUAL "")
    string(REPLACE "\\" "\\\\" value "${value}")
    string(REPLACE "\"" "\\\"" value "${value}")
    string(REPLACE "`" "\\`" value "${value}")
    string(REPLACE "$" "\\$" value "${value}")
    set(value "\"${value}\"")
  endif()
  string(REPLACE "%" "%%" value "${value}")
  velnar_string_value(value "${value}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# A desktop entry's string value: backslashes and line ends escaped.
function(velnar_string_value out text)
  string(REPLACE "\\" "\\\\" value "${text}")
  string(REPLACE "\n" "\\n" value "${value}")
  string(REPLACE "\t" "\\t" value "${value}")
  string(REPLACE "\r" "\\r" value "${value}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# The paths of one installation under `prefix` (as the running system sees it).
macro(velnar_layout prefix)
  set(velnar_root "${prefix}/${velnar_root_dir}")
  set(velnar_current_program "${velnar_root}/current/bin/${velnar_program_name}")
  set(velnar_launcher "${prefix}/bin/${velnar_program_name}")
  set(velnar_launcher_target "../${velnar_root_dir}/current/bin/${velnar_program_name}")
  set(velnar_desktop_entry "${prefix}/share/applications/velnar.desktop")
  set(velnar_icon "${prefix}/share/icons/hicolor/scalable/apps/velnar.svg")
  velnar_string_value(velnar_try_exec "${velnar_current_program}")
  set(velnar_try_exec_line "TryExec=${velnar_try_exec}")
endmacro()

function(velnar_desktop_entry_text out program)
  velnar_exec_argument(exec "${program}")
  velnar_string_value(try_exec "${program}")
  set(${out} "[Desktop Entry]
Type=Application
Name=Velnar
GenericName=Local PHP development
GenericName[tr]=Yerel PHP geliştirme
Comment=nginx, PHP, MariaDB and your projects under .test domains, from the tray
Comment[tr]=nginx, PHP, MariaDB ve .test alan adlı projeleriniz, sistem tepsisinden
Exec=${exec}
TryExec=${try_exec}
Icon=velnar
Terminal=false
Categories=Development;WebDevelopment;
Keywords=php;nginx;mariadb;mysql;composer;wordpress;laravel;
StartupNotify=true
" PARENT_SCOPE)
endfunction()

# Writes `text` to `path` through a fresh file renamed over it.
function(velnar_write_file path text)
  get_filename_component(dir "${path}" DIRECTORY)
  file(MAKE_DIRECTORY "${dir}")
  string(RANDOM LENGTH 16 ALPHABET "0123456789abcdef" suffix)
  get_filename_component(name "${path}" NAME)
  set(fresh "${dir}/.${name}-${suffix}")
  file(WRITE "${fresh}" "${text}")
  file(RENAME "${fresh}" "${path}" RESULT renamed)
  if(NOT renamed EQUAL 0)
    file(REMOVE "${fresh}")
    message(FATAL_ERROR "cannot write ${path}: ${renamed}")
  endif()
endfunction()

# Keeps the versions `keep` names; every other version folder goes. Names starting with a dot
# are folders another install step is still filling.
function(velnar_keep_versions versions keep)
  file(GLOB entries LIST_DIRECTORIES true "${versions}/*")
  foreach(entry IN LISTS entries)
    get_filename_component(name "${entry}" NAME)
    if(NOT name IN_LIST keep AND NOT name MATCHES "^\\.")
      velnar_remove("${entry}")
      message(STATUS "Removed the old version: ${entry}")
    endif()
  endforeach()
endfunction()

function(velnar_install)
  foreach(var VELNAR_PROGRAM VELNAR_VERSION VELNAR_ICON)
    if("${${var}}" STREQUAL "")
      message(FATAL_ERROR "${var} is not set")
    endif()
  endforeach()
  if(NOT VELNAR_VERSION MATCHES "^[0-9A-Za-z.+-]+$" OR VELNAR_VERSION MATCHES "^\\.")
    message(FATAL_ERROR "not a version: ${VELNAR_VERSION}")
  endif()
  # Files go below DESTDIR; the paths written into them are those of the installed system.
  velnar_layout("${CMAKE_INSTALL_PREFIX}")
  set(entry_program "${velnar_current_program}")
  velnar_layout("$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")

  set(versions "${velnar_root}/versions")
  set(current "${velnar_root}/current")
  file(MAKE_DIRECTORY "${versions}")
  set(previous "")
  if(IS_SYMLINK "${current}")
    file(READ_SYMLINK "${current}" previous)
  elseif(EXISTS "${current}")
    message(FATAL_ERROR "${current} exists and is not a link; move it away and install again")
  endif()

  string(RANDOM LENGTH 16 ALPHABET "0123456789abcdef" suffix)
  set(fresh_name ".${VELNAR_VERSION}-${suffix}")
  set(fresh "${versions}/${fresh_name}")
  file(COPY "${VELNAR_PROGRAM}" DESTINATION "${fresh}/bin"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                        WORLD_READ WORLD_EXECUTE)
  get_filename_component(built_name "${VELNAR_PROGRAM}" NAME)
  if(NOT built_name STREQUAL velnar_program_name)
    file(RENAME "${fresh}/bin/${built_name}" "${fresh}/bin/${velnar_program_name}")
  endif()
  # `cmake --install --strip`, as scripts/install runs it. A packager's run without it leaves the
  # debugging information to the packaging tools, which split it off into a package of its own.
  if(CMAKE_INSTALL_DO_STRIP AND VELNAR_STRIP)
    execute_process(COMMAND "${VELNAR_STRIP}" "${fresh}/bin/${velnar_program_name}"
                    RESULT_VARIABLE stripped)
    if(NOT stripped EQUAL 0)
      message(FATAL_ERROR "${VELNAR_STRIP} failed on ${fresh}/bin/${velnar_program_name}")
    endif()
  endif()

  set(target "${versions}/${VELNAR_VERSION}")
  set(named_fresh "")
  if(EXISTS "${target}" OR IS_SYMLINK "${target}")
    # Reinstalling this version: `current` names the new folder while the old one is replaced.
    # The new folder itself must stay where `current` finds it until the link moves on, so the
    # version folder is placed from a second copy of it rather than by renaming it away.
    velnar_switch_link("${current}" "versions/${fresh_name}")
    set(named_fresh "${fresh}")
    velnar_remove("${target}")
    string(RANDOM LENGTH 16 ALPHABET "0123456789abcdef" suffix)
    set(placed "${versions}/.${VELNAR_VERSION}-${suffix}")
    file(COPY "${fresh}/" DESTINATION "${placed}")
    set(fresh "${placed}")
  endif()
  file(RENAME "${fresh}" "${target}" RESULT renamed)
  if(NOT renamed EQUAL 0)
    message(FATAL_ERROR "cannot place ${target}: ${renamed}")
  endif()
  velnar_switch_link("${current}" "versions/${VELNAR_VERSION}")
  if(named_fresh)
    velnar_remove("${named_fresh}")
  endif()
  message(STATUS "Installed: ${target}/bin/${velnar_program_name}")
  message(STATUS "Current: ${current} -> versions/${VELNAR_VERSION}")

  # The cleanup an update does: the version switched away from stays, older ones go. A
  # reinstall switched away from nothing, so it keeps them all.
  get_filename_component(previous_name "${previous}" NAME)
  if(previous MATCHES "^versions/[^/]+$" AND NOT previous_name STREQUAL VELNAR_VERSION)
    velnar_keep_versions("${versions}" "${VELNAR_VERSION};${previous_name}")
  endif()

  get_filename_component(bin_dir "${velnar_launcher}" DIRECTORY)
  file(MAKE_DIRECTORY "${bin_dir}")
  velnar_switch_link("${velnar_launcher}" "${velnar_launcher_target}")
  message(STATUS "Launcher: ${velnar_launcher}")

  velnar_desktop_entry_text(entry "${entry_program}")
  velnar_write_file("${velnar_desktop_entry}" "${entry}")
  message(STATUS "Desktop entry: ${velnar_desktop_entry}")

  get_filename_component(icon_dir "${velnar_icon}" DIRECTORY)
  file(MAKE_DIRECTORY "${icon_dir}")
  file(COPY_FILE "${VELNAR_ICON}" "${velnar_icon}" RESULT copied)
  if(NOT copied EQUAL 0)
    message(FATAL_ERROR "cannot copy the icon to ${velnar_icon}: ${copied}")
  endif()
  message(STATUS "Icon: ${velnar_icon}")
endfunction()

function(velnar_uninstall)
  velnar_layout("${CMAKE_INSTALL_PREFIX}")
  set(left "")

  if(IS_SYMLINK "${velnar_launcher}")
    file(READ_SYMLINK "${velnar_launcher}" pointed)
    if(pointed STREQUAL velnar_launcher_target)
      file(REMOVE "${velnar_launcher}")
      message(STATUS "Removed: ${velnar_launcher}")
    else()
      list(APPEND left "${velnar_launcher} (a link to ${pointed})")
    endif()
  elseif(EXISTS "${velnar_launcher}")
    list(APPEND left "${velnar_launcher} (not a link)")
  endif()

  if(EXISTS "${velnar_desktop_entry}")
    file(STRINGS "${velnar_desktop_entry}" lines)
    if(velnar_try_exec_line IN_LIST lines)
      file(REMOVE "${velnar_desktop_entry}")
      message(STATUS "Removed: ${velnar_desktop_entry}")
    else()
      list(APPEND left "${velnar_desktop_entry} (names another program)")
    endif()
  endif()

  # The icon goes with the entry that shows it; one some other entry still names is kept.
  if(EXISTS "${velnar_icon}" AND NOT EXISTS "${velnar_desktop_entry}")
    file(REMOVE "${velnar_icon}")
    message(STATUS "Removed: ${velnar_icon}")
  endif()

  if(IS_DIRECTORY "${velnar_root}")
    if(IS_SYMLINK "${velnar_root}/current")
      file(REMOVE "${velnar_root}/current")
    endif()
    if(IS_DIRECTORY "${velnar_root}/versions" AND NOT IS_SYMLINK "${velnar_root}/versions")
      file(REMOVE_RECURSE "${velnar_root}/versions")
      message(STATUS "Removed: ${velnar_root}/versions")
    endif()
    # What an install step or an update left half-way: links and packages of ours.
    file(GLOB leftovers LIST_DIRECTORIES true "${velnar_root}/.current-*"
         "${velnar_root}/.velnar-update-*")
    foreach(leftover IN LISTS leftovers)
      velnar_remove("${leftover}")
    endforeach()
    file(GLOB rest LIST_DIRECTORIES true "${velnar_root}/*" "${velnar_root}/.*")
    if(rest)
      string(REPLACE ";" ", " rest_text "${rest}")
      list(APPEND left "${velnar_root} (holds files Velnar did not put there: ${rest_text})")
    elseif(IS_SYMLINK "${velnar_root}")
      list(APPEND left "${velnar_root} (a link, to a folder that is empty now)")
    else()
      file(REMOVE_RECURSE "${velnar_root}")
      message(STATUS "Removed: ${velnar_root}")
    endif()
  endif()

  foreach(item IN LISTS left)
    message(NOTICE "Left in place: ${item}")
  endforeach()
endfunction()

if(VELNAR_ACTION STREQUAL "install")
  velnar_install()
elseif(VELNAR_ACTION STREQUAL "uninstall")
  velnar_uninstall()
else()
  message(FATAL_ERROR "VELNAR_ACTION must be install or uninstall")
endif()
