import { createRouter, createWebHashHistory, type RouteRecordRaw, type Router } from 'vue-router';

// The screens' routes. The page is one document served by the shell; routing lives entirely in the
// address's fragment, so the shell never sees a path other than the page's own files.
export const routes: RouteRecordRaw[] = [];

export function makeRouter(): Router {
  return createRouter({ history: createWebHashHistory(), routes });
}
