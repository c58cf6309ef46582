import { createApp } from 'vue';
import '@fontsource-variable/archivo/wght.css';
import App from './App.vue';
import { makeRouter } from './router';

createApp(App).use(makeRouter()).mount('#app');
