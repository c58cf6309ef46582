// The command client: the interface's one road to the core. One entry per core command; each takes
// the command's arguments in order and sends them under their keys. Screens call these entries,
// never a command by its name.
import { invoke } from '../shell';
import type {
  AddRequest,
  AppInfo,
  CaStatus,
  CreateRequest,
  DatabaseInfo,
  DoctorReport,
  EventRow,
  FolderInspection,
  HostsStatus,
  KnownDir,
  OpenTarget,
  Overview,
  PackageInfo,
  PhpSettings,
  PhpSettingsView,
  ProcessKind,
  ProjectCreated,
  ProjectLog,
  ProjectTool,
  ProjectView,
  RuntimeEntry,
  RuntimeKind,
  ServiceAction,
  ServiceId,
  ServiceTarget,
  UpdateInfo,
  UpdateStatus,
} from './types';

const call = <T>(command: string, args: Record<string, unknown> = {}) => invoke<T>(command, args);

export const commands = {
  overview: () => call<Overview>('get_overview'),
  appInfo: () => call<AppInfo>('get_app_info'),
  dismissNotice: (id: string) => call<null>('dismiss_notice', { id }),
  openKnownDir: (which: KnownDir) => call<null>('open_known_dir', { which }),
  openLocalhost: () => call<null>('open_localhost'),
  openPhpMyAdmin: () => call<null>('open_phpmyadmin'),
  openUrl: (url: string) => call<null>('open_url', { url }),
  recentEvents: (limit = 50) => call<EventRow[]>('recent_events', { limit }),
  getUiLanguage: () => call<string>('get_ui_language'),
  setUiLanguage: (language: string) => call<null>('set_ui_language', { language }),
  getAutostart: () => call<boolean>('get_autostart'),
  setAutostart: (enabled: boolean) => call<boolean>('set_autostart', { enabled }),
  pickFolder: () => call<string | null>('pick_folder'),
  pickSqlFile: () => call<string | null>('pick_sql_file'),
  openGlobalTerminal: () => call<null>('open_global_terminal'),
  serviceAction: (target: ServiceTarget, action: ServiceAction) =>
    call<null>('service_action', { target, action }),
  setServicePort: (id: ServiceId, port: number) => call<null>('set_service_port', { id, port }),
  packages: () => call<PackageInfo[]>('get_packages'),
  installComponents: () => call<number>('install_components'),
  installPackage: (kind: string, version: string) =>
    call<null>('install_package', { kind, version }),
  runtimes: () => call<RuntimeEntry[]>('list_runtimes'),
  removeRuntime: (kind: RuntimeKind, version: string) =>
    call<null>('remove_runtime', { kind, version }),
  setActivePhp: (version: string) => call<null>('set_active_php', { version }),
  phpSettings: () => call<PhpSettingsView>('get_php_settings'),
  setPhpSettings: (settings: PhpSettings) => call<null>('set_php_settings', { settings }),
  projects: () => call<ProjectView[]>('list_projects'),
  project: (id: number) => call<ProjectView>('get_project', { id }),
  inspectFolder: (path: string) => call<FolderInspection>('inspect_folder', { path }),
  addProject: (request: AddRequest) => call<ProjectCreated>('add_project', { request }),
  createProject: (request: CreateRequest, taskId: string) =>
    call<ProjectCreated>('create_project', { request, taskId }),
  removeProject: (id: number) => call<string | null>('remove_project', { id }),
  setProjectPhp: (id: number, version: string | null) =>
    call<null>('set_project_php', { id, version }),
  setProjectNode: (id: number, version: string | null) =>
    call<null>('set_project_node', { id, version }),
  setProjectHttps: (id: number, enabled: boolean) =>
    call<null>('set_project_https', { id, enabled }),
  setProjectWebRoot: (id: number, webRoot: string) =>
    call<null>('set_project_web_root', { id, webRoot }),
  setProjectDb: (id: number, dbName: string) => call<null>('set_project_db', { id, dbName }),
  openProject: (id: number, target: OpenTarget) => call<null>('open_project', { id, target }),
  runCommand: (id: number, tool: ProjectTool, line: string, taskId: string) =>
    call<number>('run_project_command', { id, tool, line, taskId }),
  projectLog: (id: number, which: string) => call<ProjectLog>('project_log', { id, which }),
  startProcess: (id: number, kind: ProcessKind) => call<null>('start_process', { id, kind }),
  stopProcess: (id: number, kind: ProcessKind) => call<null>('stop_process', { id, kind }),
  wpDebugStatus: (id: number) => call<boolean>('wp_debug_status', { id }),
  setWpDebug: (id: number, enabled: boolean) => call<null>('set_wp_debug', { id, enabled }),
  wpLogin: (id: number) => call<null>('wp_login', { id }),
  wpSearchReplace: (id: number, from: string, to: string, dryRun: boolean, taskId: string) =>
    call<number>('wp_search_replace', { id, from, to, dryRun, taskId }),
  hostsStatus: () => call<HostsStatus>('hosts_status'),
  syncHosts: () => call<'updated' | 'unchanged'>('sync_hosts'),
  caStatus: () => call<CaStatus>('ca_status'),
  trustCa: () => call<null>('trust_ca'),
  untrustCa: () => call<null>('untrust_ca'),
  databases: () => call<DatabaseInfo[]>('list_databases'),
  createDatabase: (name: string) => call<null>('create_database', { name }),
  dropDatabase: (name: string, confirm: string) => call<null>('drop_database', { name, confirm }),
  exportDatabase: (name: string) => call<string>('export_database', { name }),
  importDatabase: (name: string, file: string) => call<null>('import_database', { name, file }),
  openBackups: () => call<null>('open_backups'),
  doctor: () => call<DoctorReport>('run_doctor'),
  healthReport: () => call<string>('write_health_report'),
  updateStatus: () => call<UpdateStatus>('update_status'),
  checkUpdate: () => call<UpdateInfo | null>('check_update'),
  setUpdateAutoCheck: (enabled: boolean) => call<null>('set_update_auto_check', { enabled }),
  installUpdate: () => call<null>('install_update'),
};

/** The events the core pushes to the page. */
export const coreEvents = {
  taskOutput: 'velnar:task-output',
  installProgress: 'velnar:install-progress',
  actionResult: 'velnar:action-result',
  navigate: 'velnar:navigate',
  language: 'velnar:language',
  updateAvailable: 'velnar:update-available',
  updateProgress: 'velnar:update-progress',
} as const;
