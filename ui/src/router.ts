import { createRouter, createWebHashHistory, type RouteRecordRaw, type Router } from 'vue-router';
import PendingScreen from './screens/PendingScreen.vue';
import { screens, type ScreenName } from './screens/registry';

// The screens' routes. The page is one document served by the shell; routing lives entirely in the
// address's fragment, so the shell never sees a path other than the page's own files. Route names
// are the module ids.
const screen = (name: ScreenName) => screens[name] ?? PendingScreen;

export const routes: RouteRecordRaw[] = [
  { path: '/', name: 'control', component: screen('ControlCenter') },
  { path: '/projeler', name: 'projects', component: screen('ProjectsView') },
  { path: '/projeler/:id', name: 'project', component: screen('ProjectDetail'), props: true },
  { path: '/calisma-zamanlari', name: 'php', component: screen('RuntimesView') },
  { path: '/yerel-adresler', name: 'domains', component: screen('DomainsView') },
  { path: '/https', name: 'https', component: screen('HttpsView') },
  { path: '/veritabani', name: 'database', component: screen('DatabaseView') },
  { path: '/wordpress', name: 'wordpress', component: screen('ProjectsView'), props: { kind: 'wordpress' } },
  { path: '/laravel', name: 'laravel', component: screen('ProjectsView'), props: { kind: 'laravel' } },
  { path: '/gelistirici-araclari', name: 'devtools', component: screen('DevToolsView') },
  { path: '/doktor', name: 'diagnostics', component: screen('DoctorView') },
  { path: '/ayarlar', name: 'settings', component: screen('SettingsView') },
  { path: '/:rest(.*)*', redirect: '/' },
];

export function makeRouter(): Router {
  return createRouter({ history: createWebHashHistory(), routes });
}
