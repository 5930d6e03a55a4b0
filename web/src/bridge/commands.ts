// Generated from kelvo-screenshot's command table by tools/command_typings; do not edit.
// After changing a command: cmake --build --preset <preset> --target update_command_typings
import { commandCaller, type ArgListOf, type WithoutArgsOf } from './typedCommands';

// Each command of the program: the named arguments it reads and what a successful call
// answers with. A failed call rejects with the program's message.
export interface Commands {
  activate_screen_recording_window_by_cursor: {
    args: Record<string, never>;
    reply: null;
  };
  activate_screenshot_window_by_cursor: {
    args: Record<string, never>;
    reply: null;
  };
  adjust_window_position: {
    args: { x: number; y: number };
    reply: null;
  };
  cancel_screen_recording_event: {
    args: Record<string, never>;
    reply: null;
  };
  cancel_scroll_screenshot_event: {
    args: { isCancelScroll: boolean };
    reply: null;
  };
  check_update: {
    args: Record<string, never>;
    reply: null;
  };
  choose_manual_save_path: {
    args: Record<string, never>;
    reply: null;
  };
  choose_screenshots_folder: {
    args: { openAfterChoose?: boolean | null };
    reply: null;
  };
  choose_wrap_event: {
    args: { wrapName: string; isMobile: boolean; cursorX: number; cursorY: number };
    reply: null;
  };
  close_ai_dialog_window: {
    args: { label: string };
    reply: null;
  };
  close_panel: {
    args: { label: string };
    reply: null;
  };
  copy_file_to_clipboard: {
    args: { path: string };
    reply: null;
  };
  create_window: {
    args: { label: string };
    reply: null;
  };
  crop_image_event: {
    args: { monitorId: string; x: number; y: number; width: number; height: number; maskData: string };
    reply: string;
  };
  download_and_install_update: {
    args: Record<string, never>;
    reply: never;
  };
  drawn_screen_recording_event: {
    args: Record<string, never>;
    reply: null;
  };
  drawn_screenshot_event: {
    args: Record<string, never>;
    reply: null;
  };
  drawn_scroll_screenshot_event: {
    args: Record<string, never>;
    reply: null;
  };
  edit_image_save_event: {
    args: { previewFilePath: string; screenshotFilePath: string; maskData: string; saveAsAutoSave: boolean; actionType: string; filePath: string };
    reply: null;
  };
  edited_recording_event: {
    args: { actionType: string; format: string; startTime: number; endTime: number; outputPath: string; cropAdjusted: boolean; playOrder: 'normal' | 'reverse' | 'boomerang'; speed: number; loopCount: number; isInfiniteLoop: boolean; resolution: string; overlay: { path: string; x: number; y: number; width: number; height: number; rotate: number }[] };
    reply: null;
  };
  exit_app: {
    args: Record<string, never>;
    reply: null;
  };
  generate_video_play_order: {
    args: { outputPath: string; playOrder: 'normal' | 'reverse' | 'boomerang' };
    reply: null;
  };
  get_audio_devices_event: {
    args: Record<string, never>;
    reply: { microphone: { index: number; name: string; is_default: boolean; description: string }[] };
  };
  get_minicpm_v_model_size: {
    args: Record<string, never>;
    reply: number;
  };
  get_scroll_screenshot_preview: {
    args: { since: number };
    reply: { revision: number; width: number; height: number; previewWidth: number; previewHeight: number; y: number; rows: number; data: string } | null;
  };
  handle_custom_dir: {
    args: Record<string, never>;
    reply: null;
  };
  handle_window_action: {
    args: { action: string };
    reply: null;
  };
  hide_fullscreen_panel: {
    args: { panelType: string; flag: string };
    reply: null;
  };
  hide_panel: {
    args: { label: string };
    reply: null;
  };
  hide_scroll_screenshot_panel: {
    args: Record<string, never>;
    reply: null;
  };
  init_ollama_service: {
    args: Record<string, never>;
    reply: null;
  };
  install_update: {
    args: Record<string, never>;
    reply: null;
  };
  migrate_files_to_custom_path: {
    args: { targetPath: string };
    reply: boolean;
  };
  mobile_wrap_screenshot_event: {
    args: { wrapName: string; label: string };
    reply: null;
  };
  open_ai_dialog_event: {
    args: { actionType: string; base64Data: string; qrcodeList: string };
    reply: null;
  };
  open_choose_wrap_event: {
    args: Record<string, never>;
    reply: null;
  };
  open_file_with_system: {
    args: { filePath: string };
    reply: { status: boolean; message: string };
  };
  open_manual_save_folder: {
    args: Record<string, never>;
    reply: { status: boolean; message: string };
  };
  open_recording_edit_window: {
    args: { format: string; realPath: string };
    reply: null;
  };
  open_screen_recording_event: {
    args: Record<string, never>;
    reply: null;
  };
  open_screenshot_event: {
    args: { from?: string | null };
    reply: null;
  };
  open_screenshots_folder: {
    args: Record<string, never>;
    reply: { status: boolean; message: string };
  };
  open_scroll_screenshot_event: {
    args: { x: number; y: number; boundsWidth: number; boundsHeight: number; monitorIds: string };
    reply: null;
  };
  overlay_image_event: {
    args: { path: string; maskData: string };
    reply: string;
  };
  pause_screen_recording_event: {
    args: Record<string, never>;
    reply: null;
  };
  preview_edit_image_event: {
    args: { filePath: string; newFileName: string; operations: string[] };
    reply: string;
  };
  read_screenshot_pixels: {
    args: { monitorId: string; x: number; y: number; width: number; height: number };
    reply: string;
  };
  reflash_screenshots: {
    args: Record<string, never>;
    reply: null;
  };
  refresh_pin_window: {
    args: { label: string };
    reply: null;
  };
  reset_custom_screenshots_path: {
    args: Record<string, never>;
    reply: string;
  };
  resume_screen_recording_event: {
    args: Record<string, never>;
    reply: null;
  };
  safe_remove_file: {
    args: { filePath: string };
    reply: boolean;
  };
  save_scroll_screenshot: {
    args: { monitorId: string; actionType: string; filePath: string; autoSavePath: string };
    reply: null;
  };
  screen_recording_panel_loaded_event: {
    args: Record<string, never>;
    reply: null;
  };
  screenshot_crop_event: {
    args: { monitorId: string; x: number; y: number; width: number; height: number; maskData: string; actionType: string; filePath: string; autoSavePath: string };
    reply: null;
  };
  screenshot_panel_loaded_event: {
    args: Record<string, never>;
    reply: null;
  };
  screenshot_qr_code_event: {
    args: { monitorId: string; x: number; y: number; width: number; height: number };
    reply: { x: number; y: number; width: number; height: number; content: string; codeType: string }[];
  };
  scroll_screenshot_panel_loaded_event: {
    args: Record<string, never>;
    reply: null;
  };
  set_feedback_device_info: {
    args: Record<string, never>;
    reply: null;
  };
  set_recording_start_time_event: {
    args: { seconds: number; screenId: string; x: number; y: number; width: number; height: number };
    reply: null;
  };
  show_modal_window: {
    args: { modalType: string; title: string; message: string; monitorId: string; label: string };
    reply: null;
  };
  show_other_image: {
    args: { opType: string; imageUrl: string };
    reply: null;
  };
  show_pin_window: {
    args: { label: string; imgUrl: string };
    reply: null;
  };
  show_preview_window: {
    args: { imgUrl: string; imageName: string; mode: string; fromPin?: boolean | null; realPath: string };
    reply: null;
  };
  show_toast_window: {
    args: { toastType: string; message: string; monitorId: string };
    reply: null;
  };
  show_window: {
    args: { label: string };
    reply: null;
  };
  start_screen_recording_event: {
    args: { screenId: string; x: number; y: number; width: number; height: number; clarity: string; format: string; microphone: string; speaker: boolean };
    reply: null;
  };
  start_scroll_screenshot_event: {
    args: { label: string; screenId: string; x: number; y: number; width: number; height: number; scaleFactor: number };
    reply: null;
  };
  stop_ollama_service: {
    args: Record<string, never>;
    reply: null;
  };
  stop_screen_recording_event: {
    args: Record<string, never>;
    reply: null;
  };
  stop_scroll_screenshot_event: {
    args: Record<string, never>;
    reply: null;
  };
  switch_auto_start: {
    args: Record<string, never>;
    reply: null;
  };
  switch_color_picker_mode: {
    args: { mode: string };
    reply: null;
  };
  sync_global_shortcut_event: {
    args: Record<string, never>;
    reply: null;
  };
  sync_open_main_shortcut_event: {
    args: Record<string, never>;
    reply: null;
  };
  sync_recording_shortcut_event: {
    args: Record<string, never>;
    reply: null;
  };
  sync_screenshot_shortcut_event: {
    args: Record<string, never>;
    reply: null;
  };
  toggle_tray_icon: {
    args: { hide: boolean };
    reply: null;
  };
  unregister_explain_shortcut: {
    args: Record<string, never>;
    reply: null;
  };
  unregister_extract_text_shortcut: {
    args: Record<string, never>;
    reply: null;
  };
  unregister_open_main_shortcut: {
    args: Record<string, never>;
    reply: null;
  };
  unregister_recording_shortcut: {
    args: Record<string, never>;
    reply: null;
  };
  unregister_screenshot_shortcut: {
    args: Record<string, never>;
    reply: null;
  };
  unregister_translate_shortcut: {
    args: Record<string, never>;
    reply: null;
  };
  update_is_downloaded: {
    args: Record<string, never>;
    reply: boolean;
  };
}

export type CommandName = keyof Commands;
export type CommandArgs<C extends CommandName> = Commands[C]['args'];
export type CommandReply<C extends CommandName> = Commands[C]['reply'];
// The arguments may be left out when the command reads none or only optional ones.
export type CommandArgList<C extends CommandName> = ArgListOf<Commands, C>;
// The commands that may be called without arguments.
export type CommandWithoutArgs = WithoutArgsOf<Commands>;

// Calls one of the program's commands. A misspelt name or key, a missing argument or a value of
// the wrong kind does not compile.
export const command = commandCaller<Commands>();
