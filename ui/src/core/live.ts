// The live state every screen shares: the overview, the project list and the newest events, kept
// fresh every 5 s while the window is visible, plus the application information, the update on
// offer and the one service action in flight.
import { shallowReactive } from 'vue';
import { setTrayHost, translate } from '../i18n';
import { notifyFailure } from './actions';
import { commands } from './commands';
import { errorText } from './errors';
import { notify } from './toasts';
import type {
  AppInfo,
  EventRow,
  Overview,
  ProjectView,
  ServiceAction,
  ServiceId,
  ServiceStatus,
  ServiceTarget,
  UpdateInfo,
} from './types';

export interface LiveState {
  overview: Overview | null;
  projects: ProjectView[];
  events: EventRow[];
  info: AppInfo | null;
  error: string | null;
  updatedAt: Date | null;
  busy: ServiceTarget | null;
  update: UpdateInfo | null;
}

// Each field is replaced as a whole, never changed inside, so the record watches only its fields.
export const liveState: LiveState = shallowReactive<LiveState>({
  overview: null,
  projects: [],
  events: [],
  info: null,
  error: null,
  updatedAt: null,
  busy: null,
  update: null,
});

export const pollInterval = 5_000;
const eventRows = 12;

let inFlight: Promise<void> | null = null;

/** Whether two values read from JSON hold the same data, compared member by member. */
export function sameData(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
  if (Array.isArray(a) || Array.isArray(b)) {
    if (!Array.isArray(a) || !Array.isArray(b) || a.length !== b.length) return false;
    return a.every((item, i) => sameData(item, b[i]));
  }
  const left = a as Record<string, unknown>;
  const right = b as Record<string, unknown>;
  const keys = Object.keys(left);
  return (
    keys.length === Object.keys(right).length &&
    keys.every((key) => Object.hasOwn(right, key) && sameData(left[key], right[key]))
  );
}

/**
 * Reads the overview, the projects and the newest events together. A refresh asked while one runs
 * shares it. The three results are taken together or not at all: one failure keeps the old ones
 * and puts its text into `error`.
 */
export function refreshLiveState(): Promise<void> {
  if (inFlight) return inFlight;
  const run = async () => {
    try {
      const results = await Promise.allSettled([
        commands.overview(),
        commands.projects(),
        commands.recentEvents(eventRows),
      ]);
      const failure = results.find((result) => result.status === 'rejected');
      if (failure) {
        liveState.error = errorText((failure as PromiseRejectedResult).reason);
        return;
      }
      const [overview, projects, events] = results as [
        PromiseFulfilledResult<Overview>,
        PromiseFulfilledResult<ProjectView[]>,
        PromiseFulfilledResult<EventRow[]>,
      ];
      // After the first, a field whose data did not change keeps its value, so the screens
      // reading it are not rendered again: an idle window polling every 5 s then costs nothing
      // but the calls. The first always lands, so watchers see the first successful refresh.
      const first = liveState.updatedAt === null;
      if (first || !sameData(liveState.overview, overview.value)) liveState.overview = overview.value;
      if (first || !sameData(liveState.projects, projects.value)) liveState.projects = projects.value;
      if (first || !sameData(liveState.events, events.value)) liveState.events = events.value;
      liveState.updatedAt = new Date();
      liveState.error = null;
    } finally {
      inFlight = null;
    }
  };
  inFlight = run();
  return inFlight;
}

let started = false;

/** Starts the live state once per page: application information, update status, first refresh,
 * then a refresh every 5 s that is skipped while the document is hidden. */
export async function startLiveState(): Promise<void> {
  if (started) return;
  started = true;
  try {
    liveState.info = await commands.appInfo();
    setTrayHost(liveState.info.trayHost !== false);
  } catch (error) {
    liveState.error = errorText(error);
  }
  commands.updateStatus().then(
    (status) => {
      liveState.update = status.available ?? null;
    },
    () => {},
  );
  await refreshLiveState();
  setInterval(() => {
    if (!document.hidden) void refreshLiveState();
  }, pollInterval);
}

/** The overview's record of one service, or none. */
export function serviceById(id: ServiceId): ServiceStatus | undefined {
  return liveState.overview?.services.find((service) => service.id === id);
}

export type ServicesAggregate = 'unknown' | 'conflict' | 'notInstalled' | 'running' | 'partial' | 'stopped';

/**
 * One word for the state of all services. A service that is not installed keeps the whole stack
 * at "not installed": a running web server beside a missing database is no running stack.
 */
export function servicesAggregate(): ServicesAggregate {
  const services = liveState.overview?.services;
  if (!services) return 'unknown';
  if (services.some((s) => s.state === 'portConflict' || s.state === 'portBlocked')) {
    return 'conflict';
  }
  if (services.length === 0 || services.some((s) => !s.installed)) return 'notInstalled';
  const running = services.filter((s) => s.state === 'running').length;
  if (running === services.length) return 'running';
  return running > 0 ? 'partial' : 'stopped';
}

const actionDone: Record<ServiceAction, string> = {
  start: 'toast.servicesStarted',
  stop: 'toast.servicesStopped',
  restart: 'toast.servicesRestarted',
};

/**
 * Starts, stops or restarts services, one action at a time in the whole interface: while one is
 * in flight another is refused without a call. Toasts the outcome, then refreshes the live state.
 */
export async function requestServiceAction(
  target: ServiceTarget,
  action: ServiceAction,
): Promise<boolean> {
  if (liveState.busy !== null) return false;
  liveState.busy = target;
  let ok = false;
  try {
    await commands.serviceAction(target, action);
    notify.success(translate(actionDone[action]));
    ok = true;
  } catch (error) {
    notifyFailure(error);
  }
  liveState.busy = null;
  await refreshLiveState();
  return ok;
}
