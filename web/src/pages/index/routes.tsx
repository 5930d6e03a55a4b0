import { lazy, type ComponentType, type LazyExoticComponent } from 'react';

// Part of the first render, not loaded later: these pages must listen for their content before
// the page announces itself loaded (page_loaded), after which the native side sends it.
import ModalView from './views/ModalView';
import ToastView from './views/ToastView';

// Every route of the main page and the view it shows. Windows opened on a route load this page
// under the route's path; the native window builders name the paths. Views are loaded on
// first use.

type View = LazyExoticComponent<ComponentType<Record<string, unknown>>> | ComponentType<Record<string, unknown>>;

// eslint-disable-next-line @typescript-eslint/no-explicit-any -- each view takes its own props
const view = (load: () => Promise<{ default: ComponentType<any> }>) => lazy(load) as View;

export interface RouteEntry {
  path: string;
  view: View;
  props?: Record<string, unknown>;
}

export const ROUTES: RouteEntry[] = [
  { path: '/shortcut', view: view(() => import('./views/ShortcutView')) },
  { path: '/about', view: view(() => import('./views/AboutView')) },
  { path: '/feedback', view: view(() => import('./views/FeedbackView')) },
  { path: '/toast', view: ToastView },
  { path: '/save', view: view(() => import('./views/SaveView')) },
  { path: '/moreSetting', view: view(() => import('./views/MoreSettingView')) },
  { path: '/recorderBar', view: view(() => import('./views/RecorderBarView')) },
  { path: '/scrollRenderBar', view: view(() => import('./views/ScrollRenderBarView')) },
  { path: '/chooseWrap', view: view(() => import('./views/ChooseWrapView')) },
  // The phone-frame builder opens "/mobileWrap": matching ignores letter case.
  { path: '/MobileWrap', view: view(() => import('./views/MobileWrapView')) },
  { path: '/pin', view: view(() => import('./views/PinView')) },
  { path: '/update', view: view(() => import('./views/UpdateView')) },
  { path: '/modal', view: ModalView },
  { path: '/joinCommunity', view: view(() => import('./views/JoinCommunityView')) },
  { path: '/localModel', view: view(() => import('./views/LocalModelView')) },
  { path: '/localModelInstall', view: view(() => import('./views/LocalModelView')), props: { modalType: 'install' } },
  { path: '/localModelDamage', view: view(() => import('./views/LocalModelDamageView')) },
  { path: '/localModelServeStart', view: view(() => import('./views/LocalModelServeStartView')) },
  { path: '/deviceNoSupport', view: view(() => import('./views/DeviceNoSupportView')) },
  { path: '/localModelFirstTip', view: view(() => import('./views/LocalModelFirstTipView')) },
];

// Location paths (compared exactly, letter case included) whose windows keep the size the
// native side gives them.
export const NO_FIT_PATHS: readonly string[] = ['/pin', '/recorderBar', '/scrollRenderBar'];

// The one location path that always gets the light theme.
export const ALWAYS_LIGHT_PATH = '/update';
