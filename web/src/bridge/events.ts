// Generated from kelvo-screenshot's event table by tools/command_typings; do not edit.
// After changing an event: cmake --build --preset <preset> --target update_command_typings
import { eventBridge } from './typedCommands';

// Each event the native side sends to the program's pages: the payload it carries.
export interface Events {
  'dialog_clear': null;
  'dialog_data': { actionType: string; base64Data: string; label: string; qrcodeList: string };
  'edit_image_save_success': string;
  'exit_model_select_window': string;
  'feedback_device_info_written': null;
  'file_saved': string;
  'manual_save_path_changed': string;
  'migrating': boolean;
  'migration_progress': { current: number; total: number; file_name: string; progress_type: string; success_count: number; error_count: number; migrate_done: boolean };
  'mobile_wrap_path': { wrapName: string; wrapPath: string };
  'modal_panel': { modalType: string; title: string; message: string };
  'ollama_service_status': { step: 'downloading'; progress: number; downloaded: number; total: number } | { step: 'extracting'; progress: number; current: number; total: number } | { step: 'done' };
  'refresh': null;
  'refresh_image': null;
  'screen_recording_clear': null;
  'screen_recording_data': { label: string; width: number; height: number };
  'screen_recording_drawn': null;
  'screen_recording_window_positions': [title: string, x: number, y: number, width: number, height: number, level: number][];
  'screenshot_clear': null;
  'screenshot_data': { fileName: string; label: string; width: number; height: number; mainScaleFactor: number; from: string };
  'screenshot_drawn': null;
  'screenshot_window_positions': [title: string, x: number, y: number, width: number, height: number, level: number][];
  'screenshots_folder_changed': string;
  'screenshots_refreshed': string;
  'scroll_screen_clear': null;
  'scroll_screenshot_clear': null;
  'scroll_screenshot_click_stop': null;
  'scroll_screenshot_data': { label: string; width: number; height: number; x: number; y: number; boundsWidth: number; boundsHeight: number; monitorId: string };
  'scroll_screenshot_drawn': null;
  'scroll_screenshot_end_reached': boolean;
  'scroll_screenshot_image_update_event': null;
  'set_other_image': { opType: string; imageUrl: string };
  'set_preview_data': { imgUrl: string; imageName: string; mode: string; fromPin: boolean | null; realPath: string };
  'show_scroll_tip': boolean;
  'start_screen_recording_event': { format: string };
  'switch_color_picker_mode': string;
  'sync_setting': null;
  'toast_panel': { toastType: string; message: string };
  'tray_missing': Record<string, never>;
  'tray_setting_changed': boolean;
  'update_progress': number;
  'video_crop_data': { success: boolean; outputPath: string; format: string; duration: number; width: number; height: number; error?: string };
  'video_crop_progress': { percent: number };
}

export type EventName = keyof Events;
export type EventPayload<E extends EventName> = Events[E];

// Listens to or sends one of the program's events. A misspelt name, a handler that reads the
// payload as another kind or a payload of the wrong kind does not compile.
export const { listen, once, emit, emitTo } = eventBridge<Events>();
