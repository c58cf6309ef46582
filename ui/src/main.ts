import { createApp } from 'vue';
import '@fontsource-variable/archivo/wght.css';
import './styles/index.css';
import App from './App.vue';
import { initDesign } from './design/designs';
import { makeRouter } from './router';

// The language was read from storage when the catalogues loaded; the design goes on the page's
// root before anything is drawn.
initDesign();
createApp(App).use(makeRouter()).mount('#app');
