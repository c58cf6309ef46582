# Turns components.json into a C++ source that holds its bytes, checking every digest on the way.
#   cmake -DINPUT=<json> -DOUTPUT=<cpp> -DFUNCTION=<name> -DRELEASE_PACKAGING=<bool>
#         -P embed_manifest.cmake
# Without OUTPUT only the checks run. A digest must be 64 lower-case hex characters; the all-zero
# value is the placeholder for a digest not yet taken from the publisher. Packages the
# distribution or the system provides (formats deb and system) carry no digest of ours: apt checks
# them against the distribution's signed index, and the installer against the index's record. It fails every
# installation closed (checksum error) and a release package must never carry it, so release
# packaging refuses to build while one remains.

file(READ "${INPUT}" text)
string(JSON count LENGTH "${text}" packages)
set(placeholders "")
if(count GREATER 0)
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON format GET "${text}" packages ${i} format)
    if(format STREQUAL "deb" OR format STREQUAL "system")
      continue()
    endif()
    string(JSON name GET "${text}" packages ${i} file)
    string(JSON digest GET "${text}" packages ${i} sha256)
    string(LENGTH "${digest}" digest_length)
    if(NOT digest_length EQUAL 64 OR NOT digest MATCHES "^[0-9a-f]+$")
      message(FATAL_ERROR "${INPUT}: the sha256 of ${name} is not 64 lower-case hex characters")
    endif()
    if(digest MATCHES "^0+$")
      list(APPEND placeholders "${name}")
    endif()
  endforeach()
endif()

if(placeholders AND RELEASE_PACKAGING)
  list(JOIN placeholders ", " names)
  message(FATAL_ERROR "placeholder digest in release packaging: ${names} (${INPUT}); fill in the "
                      "publisher's SHA-256 of each of these files first")
endif()

if(NOT OUTPUT)
  return()
endif()

include("${CMAKE_CURRENT_LIST_DIR}/../cmake/embed_file.cmake")
