#include "platform/shell.hpp"

#include <cxxabi.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "platform/json.hpp"

namespace velnar::platform {

namespace detail {

struct MenuNode {
  MenuItemKind kind = MenuItemKind::Normal;
  std::string id;
  std::weak_ptr<Shell> shell;
  mutable std::mutex mutex;
  std::string text;
  bool enabled = true;
  bool checked = false;
  std::vector<MenuItem> entries;
};

struct TrayIconNode {
  std::string id;
  std::weak_ptr<Shell> shell;
  mutable std::mutex mutex;
  std::string tooltip;
  Image icon;
  Menu menu;
  bool menu_on_left_click = true;
  MenuEventHandler on_menu_event;
  TrayIconEventHandler on_icon_event;
};

}  // namespace detail

std::string type_name(const std::type_info& type) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string name = (status == 0 && demangled != nullptr) ? demangled : type.name();
  std::free(demangled);  // NOLINT: the demangler allocates with malloc
  return name;
}

// ---------------------------------------------------------------------------------------------
// Windows

ShellStatus Window::show() const {
  return m_shell->show_window(m_label);
}
ShellStatus Window::hide() const {
  return m_shell->hide_window(m_label);
}
ShellStatus Window::unminimize() const {
  return m_shell->unminimize_window(m_label);
}
ShellStatus Window::set_focus() const {
  return m_shell->focus_window(m_label);
}
void Window::emit(std::string_view event, const nlohmann::ordered_json& payload) const {
  (void)m_shell->emit_event(m_label, event, payload);
}

// ---------------------------------------------------------------------------------------------
// Tray model

namespace {

std::optional<MenuItem> find_in(const std::vector<MenuItem>& entries, std::string_view id) {
  for (const MenuItem& entry : entries) {
    if (entry.kind() == MenuItemKind::Submenu) {
      if (auto found = entry.find(id)) return found;
    } else if (!entry.id().empty() && entry.id() == id) {
      return entry;
    }
  }
  return std::nullopt;
}

}  // namespace

ShellStatus MenuItem::changed() const {
  if (auto shell = m_node->shell.lock()) return shell->menu_item_changed(*this);
  return {};
}

MenuItemKind MenuItem::kind() const {
  return m_node->kind;
}
const std::string& MenuItem::id() const {
  return m_node->id;
}

std::string MenuItem::text() const {
  std::lock_guard lock(m_node->mutex);
  return m_node->text;
}

bool MenuItem::enabled() const {
  std::lock_guard lock(m_node->mutex);
  return m_node->enabled;
}

bool MenuItem::checked() const {
  std::lock_guard lock(m_node->mutex);
  return m_node->checked;
}

ShellStatus MenuItem::set_text(std::string text) const {
  if (m_node->kind == MenuItemKind::Separator) return shell_error("a separator has no text");
  {
    std::lock_guard lock(m_node->mutex);
    m_node->text = std::move(text);
  }
  return changed();
}

ShellStatus MenuItem::set_enabled(bool enabled) const {
  {
    std::lock_guard lock(m_node->mutex);
    m_node->enabled = enabled;
  }
  return changed();
}

ShellStatus MenuItem::set_checked(bool checked) const {
  if (m_node->kind != MenuItemKind::Check) {
    return shell_error(fmt::format("menu item {} is not a check item", m_node->id));
  }
  {
    std::lock_guard lock(m_node->mutex);
    m_node->checked = checked;
  }
  return changed();
}

std::vector<MenuItem> MenuItem::entries() const {
  std::lock_guard lock(m_node->mutex);
  return m_node->entries;
}

ShellStatus MenuItem::set_entries(std::vector<MenuItem> entries) const {
  if (m_node->kind != MenuItemKind::Submenu) return shell_error("not a submenu");
  {
    std::lock_guard lock(m_node->mutex);
    m_node->entries = std::move(entries);
  }
  return changed();
}

std::optional<MenuItem> MenuItem::find(std::string_view id) const {
  return find_in(entries(), id);
}

std::vector<MenuItem> Menu::entries() const {
  if (!m_node) return {};
  std::lock_guard lock(m_node->mutex);
  return m_node->entries;
}

std::optional<MenuItem> Menu::find(std::string_view id) const {
  return find_in(entries(), id);
}

ShellResult<Image> Image::from_png(std::span<const std::uint8_t> png) {
  static constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P',  'N',  'G',
                                                             '\r', '\n', 0x1a, '\n'};
  // Signature, then the IHDR chunk: length 13, type, width, height, bit depth, colour type.
  if (png.size() < 33 || !std::equal(kSignature.begin(), kSignature.end(), png.begin()) ||
      std::string_view(reinterpret_cast<const char*>(png.data() + 12), 4) != "IHDR") {
    return shell_error("not a PNG image");
  }
  auto be32 = [&](std::size_t at) {
    return (std::uint32_t{png[at]} << 24) | (std::uint32_t{png[at + 1]} << 16) |
           (std::uint32_t{png[at + 2]} << 8) | std::uint32_t{png[at + 3]};
  };
  Image image;
  image.width = be32(16);
  image.height = be32(20);
  if (be32(8) != 13 || image.width == 0 || image.height == 0) {
    return shell_error("damaged PNG header");
  }
  if (png[24] != 8 || png[25] != 6) return shell_error("PNG image is not 8-bit RGBA");
  image.png.assign(png.begin(), png.end());
  return image;
}

ShellStatus TrayIcon::changed() const {
  if (auto shell = m_node->shell.lock()) return shell->tray_icon_changed(*this);
  return {};
}

const std::string& TrayIcon::id() const {
  return m_node->id;
}

std::string TrayIcon::tooltip() const {
  std::lock_guard lock(m_node->mutex);
  return m_node->tooltip;
}

ShellStatus TrayIcon::set_tooltip(std::string tooltip) const {
  {
    std::lock_guard lock(m_node->mutex);
    m_node->tooltip = std::move(tooltip);
  }
  return changed();
}

Image TrayIcon::icon() const {
  std::lock_guard lock(m_node->mutex);
  return m_node->icon;
}

ShellStatus TrayIcon::set_icon(Image icon) const {
  {
    std::lock_guard lock(m_node->mutex);
    m_node->icon = std::move(icon);
  }
  return changed();
}

Menu TrayIcon::menu() const {
  std::lock_guard lock(m_node->mutex);
  return m_node->menu;
}

ShellStatus TrayIcon::set_menu(Menu menu) const {
  {
    std::lock_guard lock(m_node->mutex);
    m_node->menu = std::move(menu);
  }
  return changed();
}

bool TrayIcon::menu_on_left_click() const {
  std::lock_guard lock(m_node->mutex);
  return m_node->menu_on_left_click;
}

// ---------------------------------------------------------------------------------------------
// Commands from the pages

namespace {

const std::shared_ptr<const nlohmann::json>& json_null() {
  static const auto null = std::make_shared<const nlohmann::json>();
  return null;
}

}  // namespace

InvokeBody::InvokeBody() : m_json(json_null()) {}

InvokeBody InvokeBody::json(const nlohmann::json& value) {
  InvokeBody body;
  body.m_json = std::make_shared<const nlohmann::json>(value);
  return body;
}

ShellResult<InvokeBody> InvokeBody::parse(std::string_view text) {
  auto document = parse_json(text);
  if (!document) return shell_error(std::move(document).error());
  return parsed(*document);
}

InvokeBody InvokeBody::parsed(const JsonDocument& document) {
  InvokeBody body;
  body.m_json = document.value;
  std::map<std::string, std::string, std::less<>> repeated;
  for (const RepeatedKey& repeat : document.repeated) {
    // A repeated argument is not noted: the last one counts.
    if (!repeat.path.empty()) repeated.emplace(repeat.path.front(), repeat.key);
  }
  if (!repeated.empty()) {
    body.m_repeated =
        std::make_shared<const std::map<std::string, std::string, std::less<>>>(std::move(repeated));
  }
  return body;
}

std::optional<std::string> InvokeBody::repeated_field(std::string_view key) const {
  if (!m_repeated) return std::nullopt;
  auto it = m_repeated->find(key);
  if (it == m_repeated->end()) return std::nullopt;
  return it->second;
}

InvokeBody InvokeBody::raw(std::vector<std::uint8_t> bytes) {
  InvokeBody body;
  body.m_raw = std::move(bytes);
  return body;
}

const nlohmann::json& InvokeBody::value() const {
  return m_raw ? *json_null() : *m_json;
}

std::span<const std::uint8_t> InvokeBody::bytes() const {
  if (!m_raw) return {};
  return *m_raw;
}

struct InvokeResolver::State {
  std::string command;
  Sink sink;
  std::mutex mutex;
  bool replied = false;

  bool send(InvokeReply reply) {
    {
      std::lock_guard lock(mutex);
      if (replied) return false;
      replied = true;
    }
    if (sink) sink(std::move(reply));
    return true;
  }

  ~State() {
    if (replied || !sink) return;
    try {
      sink({false, dump_json(nlohmann::json(fmt::format("command {} ended without a reply", command)))});
    } catch (...) {  // NOLINT: a destructor must not throw; the page's call is lost either way
    }
  }
};

InvokeResolver::InvokeResolver(std::string command, Sink sink)
    : m_state(std::make_shared<State>()) {
  m_state->command = std::move(command);
  m_state->sink = std::move(sink);
}

bool InvokeResolver::resolve(std::string json_text) const {
  return m_state->send({true, std::move(json_text)});
}

bool InvokeResolver::reject(std::string json_text) const {
  return m_state->send({false, std::move(json_text)});
}

bool InvokeResolver::reject_message(std::string_view message) const {
  return reject(dump_json(nlohmann::json(std::string(message))));
}

bool InvokeResolver::replied() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->replied;
}

// ---------------------------------------------------------------------------------------------
// Shell

Shell::~Shell() = default;

void Shell::set_invoke_handler(InvokeHandler handler) {
  std::lock_guard lock(m_mutex);
  m_invoke_handler = std::move(handler);
}

void Shell::set_window_event_handler(WindowEventHandler handler) {
  std::lock_guard lock(m_mutex);
  m_window_event_handler = std::move(handler);
}

void Shell::set_second_instance_handler(SecondInstanceHandler handler) {
  std::lock_guard lock(m_mutex);
  m_second_instance_handler = std::move(handler);
}

void Shell::set_autostart_args(std::vector<std::string> args) {
  std::lock_guard lock(m_mutex);
  m_autostart_args = std::move(args);
}

std::vector<std::string> Shell::autostart_args() const {
  std::lock_guard lock(m_mutex);
  return m_autostart_args;
}

bool Shell::deliver_invoke(InvokeMessage message) {
  InvokeHandler handler;
  {
    std::lock_guard lock(m_mutex);
    handler = m_invoke_handler;
  }
  // The handler moves the message out when it takes it; keep what the rejection needs.
  const InvokeResolver resolver = message.resolver;
  const std::string name = message.command;
  const bool handled = handler && handler(message);
  if (!handled) resolver.reject_message(fmt::format("Command {} not found", name));
  return handled;
}

bool Shell::deliver_window_event(const std::string& label, WindowEventKind kind) {
  WindowEventHandler handler;
  {
    std::lock_guard lock(m_mutex);
    handler = m_window_event_handler;
  }
  WindowEvent event(kind);
  if (handler) handler(Window(shared_from_this(), label), event);
  return !event.close_prevented();
}

void Shell::deliver_tray_icon_event(const std::string& icon_id, const TrayIconEvent& event) {
  auto icon = tray_icon_by_id(icon_id);
  if (!icon) return;
  TrayIconEventHandler handler;
  {
    std::lock_guard lock(icon->m_node->mutex);
    handler = icon->m_node->on_icon_event;
  }
  if (handler) handler(*icon, event);
}

void Shell::deliver_menu_event(const std::string& icon_id, const std::string& item_id) {
  auto icon = tray_icon_by_id(icon_id);
  if (!icon) return;
  MenuEventHandler handler;
  {
    std::lock_guard lock(icon->m_node->mutex);
    handler = icon->m_node->on_menu_event;
  }
  if (handler) handler(AppHandle(shared_from_this()), item_id);
}

void Shell::deliver_second_instance(std::vector<std::string> args, std::string cwd) {
  SecondInstanceHandler handler;
  {
    std::lock_guard lock(m_mutex);
    handler = m_second_instance_handler;
  }
  if (handler) handler(AppHandle(shared_from_this()), std::move(args), std::move(cwd));
}

std::vector<TrayIcon> Shell::tray_icons() const {
  std::lock_guard lock(m_mutex);
  return m_tray_icons;
}

void* Shell::find_state(std::type_index type) const {
  std::shared_lock lock(m_states_mutex);
  auto it = m_states.find(type);
  return it == m_states.end() ? nullptr : it->second.get();
}

bool Shell::add_state(std::type_index type, std::shared_ptr<void> value) {
  std::unique_lock lock(m_states_mutex);
  return m_states.try_emplace(type, std::move(value)).second;
}

MenuItem Shell::new_item(MenuItemKind kind, std::string id, std::string text, bool enabled,
                         bool checked, std::vector<MenuItem> entries) {
  auto node = std::make_shared<detail::MenuNode>();
  node->kind = kind;
  node->id = std::move(id);
  node->shell = weak_from_this();
  node->text = std::move(text);
  node->enabled = enabled;
  node->checked = checked;
  node->entries = std::move(entries);
  return MenuItem(std::move(node));
}

ShellResult<TrayIcon> Shell::add_tray_icon(TrayIconSpec spec) {
  auto node = std::make_shared<detail::TrayIconNode>();
  node->id = std::move(spec.id);
  node->shell = weak_from_this();
  node->tooltip = std::move(spec.tooltip);
  node->icon = std::move(spec.icon);
  node->menu = std::move(spec.menu);
  node->menu_on_left_click = spec.menu_on_left_click;
  node->on_menu_event = std::move(spec.on_menu_event);
  node->on_icon_event = std::move(spec.on_icon_event);
  TrayIcon icon(std::move(node));
  if (tray_icon_by_id(icon.id())) {
    return shell_error(fmt::format("a tray icon with the id {} exists", icon.id()));
  }
  if (auto added = tray_icon_added(icon); !added) return std::unexpected(added.error());
  std::lock_guard lock(m_mutex);
  m_tray_icons.push_back(icon);
  return icon;
}

std::optional<TrayIcon> Shell::tray_icon_by_id(std::string_view id) const {
  std::lock_guard lock(m_mutex);
  for (const TrayIcon& icon : m_tray_icons) {
    if (icon.id() == id) return icon;
  }
  return std::nullopt;
}

std::optional<TrayIcon> Shell::remove_tray_icon(std::string_view id) {
  std::optional<TrayIcon> removed;
  {
    std::lock_guard lock(m_mutex);
    auto it = std::find_if(m_tray_icons.begin(), m_tray_icons.end(),
                           [&](const TrayIcon& icon) { return icon.id() == id; });
    if (it == m_tray_icons.end()) return std::nullopt;
    removed = *it;
    m_tray_icons.erase(it);
  }
  tray_icon_removed(*removed);
  return removed;
}

// ---------------------------------------------------------------------------------------------
// AppHandle

AppHandle::AppHandle(std::shared_ptr<Shell> shell) : m_shell(std::move(shell)) {}

std::string AppHandle::state_missing_text(const std::type_info& type) {
  return fmt::format("state() called before manage() for {}", type_name(type));
}

std::optional<Window> AppHandle::window(std::string_view label) const {
  for (const std::string& existing : m_shell->window_labels()) {
    if (existing == label) return Window(m_shell, existing);
  }
  return std::nullopt;
}

std::vector<std::string> AppHandle::window_labels() const {
  return m_shell->window_labels();
}

void AppHandle::emit(std::string_view event, const nlohmann::ordered_json& payload) const {
  (void)m_shell->emit_event(std::nullopt, event, payload);
}

void AppHandle::emit_to(std::string_view label, std::string_view event,
                        const nlohmann::ordered_json& payload) const {
  (void)m_shell->emit_event(std::string(label), event, payload);
}

MenuItem AppHandle::menu_item(std::string id, std::string text, bool enabled) const {
  return m_shell->new_item(MenuItemKind::Normal, std::move(id), std::move(text), enabled, false,
                           {});
}

MenuItem AppHandle::check_item(std::string id, std::string text, bool enabled, bool checked) const {
  return m_shell->new_item(MenuItemKind::Check, std::move(id), std::move(text), enabled, checked,
                           {});
}

MenuItem AppHandle::separator() const {
  return m_shell->new_item(MenuItemKind::Separator, {}, {}, true, false, {});
}

MenuItem AppHandle::submenu(std::string title, bool enabled, std::vector<MenuItem> entries) const {
  return m_shell->new_item(MenuItemKind::Submenu, {}, std::move(title), enabled, false,
                           std::move(entries));
}

Menu AppHandle::menu(std::vector<MenuItem> entries) const {
  MenuItem root = m_shell->new_item(MenuItemKind::Submenu, {}, {}, true, false, std::move(entries));
  return Menu(root.m_node);
}

ShellResult<TrayIcon> AppHandle::add_tray_icon(TrayIconSpec spec) const {
  return m_shell->add_tray_icon(std::move(spec));
}

std::optional<TrayIcon> AppHandle::tray_icon_by_id(std::string_view id) const {
  return m_shell->tray_icon_by_id(id);
}

std::optional<TrayIcon> AppHandle::remove_tray_icon(std::string_view id) const {
  return m_shell->remove_tray_icon(id);
}

ShellStatus AppHandle::open_path(const std::filesystem::path& path) const {
  return m_shell->open_path(path);
}

ShellStatus AppHandle::open_url(const std::string& url) const {
  return m_shell->open_url(url);
}

std::optional<std::filesystem::path> AppHandle::pick_folder() const {
  return m_shell->pick_folder();
}

std::optional<std::filesystem::path> AppHandle::pick_file(
    const std::vector<FileFilter>& filters) const {
  return m_shell->pick_file(filters);
}

ShellResult<bool> AppHandle::autostart_enabled() const {
  return m_shell->autostart_enabled();
}
ShellStatus AppHandle::enable_autostart() const {
  return m_shell->set_autostart(true);
}
ShellStatus AppHandle::disable_autostart() const {
  return m_shell->set_autostart(false);
}

void AppHandle::exit(int code) const {
  m_shell->exit(code);
}

bool AppHandle::on_main_thread() const {
  return m_shell->on_main_thread();
}

}  // namespace velnar::platform
