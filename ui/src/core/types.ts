// The records the core sends and receives, as the interface reads them. Field names are the
// core's (camelCase on the wire); only the fields some part of the interface reads are typed.

/** A failure of the core: its wire code and its full Turkish message. */
export interface CommandError {
  code: string;
  detail: string;
}

export type ServiceId = 'nginx' | 'mariadb';
export type ServiceTarget = ServiceId | 'all';
export type ServiceAction = 'start' | 'stop' | 'restart';
export type ServiceState = 'notInstalled' | 'stopped' | 'running' | 'portConflict' | 'portBlocked';
export type OwnerKind = 'velnar' | 'httpSys' | 'wamp' | 'xampp' | 'laragon' | 'other';

export interface PortOwner {
  pid: number;
  name: string | null;
  exe?: string | null;
  kind: OwnerKind;
}

export interface PhpPool {
  version: string;
  alive: number;
  total: number;
}

export interface ServiceStats {
  memoryBytes: number;
  processes: number;
  /** Unix seconds; 0 when not known. */
  startedAt: number;
}

export interface ServiceStatus {
  id: ServiceId;
  installed: boolean;
  version: string | null;
  executable: string | null;
  port: number;
  state: ServiceState;
  owners: PortOwner[];
  sslPort: number | null;
  sslOwners: PortOwner[];
  phpPool: PhpPool | null;
  stats: ServiceStats | null;
}

export interface InstalledRuntime {
  kind: string;
  version: string;
  dir: string;
  executable: string;
  supported: boolean;
}

export interface ToolFound {
  id: string;
  found: boolean;
  path: string | null;
}

export interface OtherServer {
  id: 'wamp' | 'xampp' | 'laragon';
  installed: boolean;
  running: boolean;
  path: string | null;
}

export interface Overview {
  services: ServiceStatus[];
  php: InstalledRuntime[];
  node: InstalledRuntime[];
  tools: ToolFound[];
  otherServers: OtherServer[];
  homeExists: boolean;
  homeAscii: boolean;
  projectCount: number;
  /** appDatabaseDamaged: where a damaged settings database was set aside, until dismissed. */
  notices: { backgroundDismissed: boolean; appDatabaseDamaged?: string | null };
}

export type ProjectKind = 'php' | 'wordpress' | 'laravel';
export type ProcessKind = 'queue' | 'schedule' | 'vite';

export interface ProjectProcess {
  projectId: number;
  kind: ProcessKind;
  command: string;
  running: boolean;
  exitCode: number | null;
  uptimeSecs: number | null;
  log: string;
}

export interface ProjectView {
  id: number;
  name: string;
  kind: ProjectKind;
  rootPath: string;
  webRoot: string;
  domain: string;
  phpVersion: string | null;
  https: boolean;
  dbName: string | null;
  nodeVersion: string | null;
  /** Date and time, year first: text order is time order. */
  createdAt: string;
  url: string;
  phpEffective: string | null;
  rootExists: boolean;
  processes: ProjectProcess[];
}

export interface EventRow {
  id: number;
  /** YYYY-MM-DD HH:MM:SS in UTC. */
  createdAt: string;
  level: 'info' | 'warn' | 'error';
  source: string;
  code: string;
  detail: string | null;
}

export interface AppPaths {
  home: string;
  bin: string;
  etc: string;
  logs: string;
  data: string;
  appData: string;
  dbFile: string;
}

export interface AppInfo {
  version: string;
  schemaVersion: number;
  paths: AppPaths;
  homeExists: boolean;
  logsExists: boolean;
  /** Whether the desktop shows tray icons; without one, closing the window quits Velnar. */
  trayHost?: boolean;
}

export interface UpdateInfo {
  version: string;
  currentVersion: string;
  notes: string | null;
  /** Unix seconds, or null when the feed gives no date. */
  date: number | null;
}

export interface UpdateStatus {
  currentVersion: string;
  channel: string;
  autoCheck: boolean;
  lastCheck: number | null;
  available: UpdateInfo | null;
}

export type PackageKind =
  | 'cacert'
  | 'nginx'
  | 'php'
  | 'mariadb'
  | 'composer'
  | 'wpcli'
  | 'phpmyadmin'
  | 'node';

export interface PackageInfo {
  kind: PackageKind;
  version: string;
  size: number;
  installed: boolean;
}

export type InstallPhase = 'download' | 'verify' | 'extract' | 'done' | 'skipped' | 'failed';

export interface InstallProgress {
  kind: string;
  version: string;
  phase: InstallPhase;
  received: number;
  total: number;
}

export type RuntimeKind = 'php' | 'node';

export interface RuntimeEntry {
  kind: RuntimeKind;
  version: string;
  installed: boolean;
  supported: boolean;
  active: boolean;
  available: boolean;
  size: number | null;
  usedBy: string[];
}

export interface PhpSettings {
  memoryLimit: string;
  uploadMaxFilesize: string;
  maxExecutionTime: number;
  displayErrors: boolean;
  timezone: string;
  disabledExtensions: string[];
  extraExtensions: string[];
}

export interface PhpSettingsView {
  phpVersion: string | null;
  settings: PhpSettings;
  availableExtensions: string[];
  enabledExtensions: string[];
  defaultExtensions: string[];
  /** Modules every php.ini of the default version loads whatever is ticked (Linux: what the
   * Windows PHP has built in, and the prerequisites of enabled drivers). */
  alwaysLoadedExtensions?: string[];
}

export interface FolderInspection {
  root: string;
  kind: ProjectKind;
  webRoot: string;
  suggestedName: string;
  asciiPath: boolean;
}

export interface AddRequest {
  root: string;
  name: string;
  phpVersion: string | null;
  https: boolean;
}

export type ProjectTemplate = 'blank' | 'wordpress' | 'laravel';

export interface CreateRequest {
  name: string;
  template: ProjectTemplate;
  https: boolean;
  parent: string | null;
  phpVersion: string | null;
  locale: string | null;
}

export interface ProjectCreated {
  project: ProjectView;
  url: string;
  adminUser: string | null;
  adminPassword: string | null;
  hostsError: string | null;
}

export type OpenTarget = 'browser' | 'folder' | 'editor' | 'terminal';
export type ProjectTool = 'wp' | 'composer' | 'npm' | 'artisan';

export interface ProjectLog {
  path: string;
  exists: boolean;
  text: string;
}

export interface HostsStatus {
  path: string;
  readable: boolean;
  present: string[];
  wanted: string[];
  inSync: boolean;
}

export interface CaStatus {
  exists: boolean;
  trusted: boolean;
  thumbprint: string | null;
  path: string;
}

export interface DatabaseInfo {
  name: string;
  sizeBytes: number;
  tables: number;
  project: string | null;
}

export type Severity = 'ok' | 'info' | 'warn' | 'error';

export interface DoctorCheck {
  id: string;
  severity: Severity;
  detail: string;
  action: string | null;
}

export interface DoctorFinding {
  rule: string;
  log: string;
  severity: Severity;
  title: string;
  explanation: string;
  fix: string;
  count: number;
  line: string;
}

export interface DoctorReport {
  checks: DoctorCheck[];
  findings: DoctorFinding[];
  worst: Severity;
}

export type KnownDir = 'home' | 'logs' | 'appData';

// Event payloads.

export interface TaskOutput {
  taskId: string;
  line: string;
}

export interface ActionResult {
  ok: boolean;
  target: ServiceTarget;
  action: ServiceAction;
  error?: unknown;
}

export interface UpdateProgress {
  received: number;
  /** Null when the update server announced no size. */
  total: number | null;
}
