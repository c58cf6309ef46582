// The screens, by name. Each screen's module adds its component here; a route whose screen is not
// here yet shows its module's heading (PendingScreen). The build keeps every screen in the one
// script: nothing is loaded lazily.
import type { Component } from 'vue';
import ControlCenter from './ControlCenter.vue';
import DatabaseView from './DatabaseView.vue';
import DevToolsView from './DevToolsView.vue';
import DoctorView from './DoctorView.vue';
import DomainsView from './DomainsView.vue';
import HttpsView from './HttpsView.vue';
import ProjectDetail from './ProjectDetail.vue';
import ProjectsView from './ProjectsView.vue';
import RuntimesView from './RuntimesView.vue';
import SettingsView from './SettingsView.vue';

export type ScreenName =
  | 'ControlCenter'
  | 'ProjectsView'
  | 'ProjectDetail'
  | 'RuntimesView'
  | 'DomainsView'
  | 'HttpsView'
  | 'DatabaseView'
  | 'DevToolsView'
  | 'DoctorView'
  | 'SettingsView';

export const screens: Partial<Record<ScreenName, Component>> = {
  ControlCenter,
  ProjectDetail,
  ProjectsView,
  RuntimesView,
  DomainsView,
  HttpsView,
  DatabaseView,
  DevToolsView,
  DoctorView,
  SettingsView,
};
