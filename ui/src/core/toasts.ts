// The toast queue: short notices the shell stacks at the bottom right. Each removes itself after
// 4.5 s, error toasts after 9 s.
import { reactive } from 'vue';

export type ToastTone = 'success' | 'error' | 'info';

export interface Toast {
  id: number;
  tone: ToastTone;
  title: string;
  detail?: string;
}

export const toasts = reactive<Toast[]>([]);

const lifetime: Record<ToastTone, number> = { success: 4_500, info: 4_500, error: 9_000 };
let lastId = 0;

function push(tone: ToastTone, title: string, detail?: string): void {
  const id = ++lastId;
  toasts.push(detail === undefined ? { id, tone, title } : { id, tone, title, detail });
  setTimeout(() => dismissToast(id), lifetime[tone]);
}

export const notify = {
  success: (title: string, detail?: string) => push('success', title, detail),
  error: (title: string, detail?: string) => push('error', title, detail),
  info: (title: string, detail?: string) => push('info', title, detail),
};

/** Removes the toast with this id if it is still shown. */
export function dismissToast(id: number): void {
  const index = toasts.findIndex((toast) => toast.id === id);
  if (index >= 0) toasts.splice(index, 1);
}
