// The control centre's figures and notices, apart from their markup.
import { formatBytes, formatUptime } from '../../core/format';
import type { ServicesAggregate } from '../../core/live';
import type { Overview, PortOwner, ProjectView, ServiceStatus } from '../../core/types';
import { translate } from '../../i18n';
import type { IconName } from '../../icons/icons';

export interface Kpi {
  label: string;
  value: string;
  sub: string;
  icon: IconName;
}

const dash = () => translate('common.none');

/** The four key figures: projects, memory, uptime and PHP versions. */
export function keyFigures(overview: Overview, projects: readonly ProjectView[], aggregate: ServicesAggregate): Kpi[] {
  const wordpress = projects.filter((p) => p.kind === 'wordpress').length;
  const laravel = projects.filter((p) => p.kind === 'laravel').length;
  const others = projects.length - wordpress - laravel;

  const stats = overview.services.flatMap((s) => (s.stats ? [s.stats] : []));
  const memory = stats.reduce((sum, s) => sum + s.memoryBytes, 0);
  const processes = stats.reduce((sum, s) => sum + s.processes, 0);
  const started = stats.map((s) => s.startedAt).filter((at) => at > 0);

  const supported = overview.php.filter((p) => p.supported);
  const pool = overview.services.find((s) => s.id === 'nginx')?.phpPool;
  return [
    {
      label: translate('dashboard.kpi.projects'),
      value: String(projects.length),
      sub: `WordPress ${wordpress} · Laravel ${laravel} · PHP ${others}`,
      icon: 'folder',
    },
    {
      label: translate('dashboard.kpi.memory'),
      value: memory === 0 ? dash() : formatBytes(memory),
      sub: processes === 0 ? translate('services.state.stopped') : translate('dashboard.processes', { n: processes }),
      icon: 'memory',
    },
    {
      label: translate('dashboard.kpi.uptime'),
      value: started.length === 0 ? dash() : formatUptime(Math.min(...started)),
      sub: translate(`statusbar.${aggregate}`),
      icon: 'clock',
    },
    {
      label: translate('dashboard.kpi.php'),
      value: String(supported.length),
      sub: pool
        ? `${translate('common.default')}: ${pool.version}`
        : supported.map((p) => p.version).join(', '),
      icon: 'code',
    },
  ];
}

/** One owner of a port as a sentence. */
function ownerText(owner: PortOwner, port: number): string {
  return translate(`services.owner.${owner.kind}`, {
    port,
    name: owner.name ?? translate('services.unknownProcess'),
    pid: owner.pid,
  });
}

export interface PortNotice {
  tone: 'warn' | 'error';
  lines: string[];
}

/** The port notices of a service card. The system's own processes never give one. */
export function portNotices(service: ServiceStatus): PortNotice[] {
  const foreign = (owners: PortOwner[]) => owners.filter((o) => o.kind !== 'velnar');
  const notices: PortNotice[] = foreign(service.owners).map((o) => ({
    tone: 'warn',
    lines: [ownerText(o, service.port)],
  }));
  if (service.state === 'portBlocked') {
    notices.push({ tone: 'error', lines: [translate('services.blocked', { port: service.port })] });
  }
  const sslPort = service.sslPort;
  const ssl = sslPort === null ? [] : foreign(service.sslOwners);
  if (sslPort !== null && ssl.length > 0) {
    notices.push({
      tone: 'warn',
      lines: [
        translate('services.sslBusy', { port: sslPort }),
        ssl.map((o) => ownerText(o, sslPort)).join(' '),
      ],
    });
  }
  return notices;
}

/** The footer hint of a card that is not running. */
export function startHint(service: ServiceStatus, busy: boolean): string | null {
  if (busy) return translate('services.working');
  if (!service.installed) return translate('services.installFirst');
  if (service.state === 'portConflict' || service.state === 'portBlocked') return translate('services.conflictHint');
  return null;
}

/** The five newest projects, by their creation time (text order is time order). */
export function recentProjects(projects: readonly ProjectView[]): ProjectView[] {
  return [...projects].sort((a, b) => (a.createdAt < b.createdAt ? 1 : a.createdAt > b.createdAt ? -1 : 0)).slice(0, 5);
}
