// The view of screenRecording.html; it draws nothing yet and leaves the window transparent.
export function ScreenRecordingPage() {
  return <div className="k-screenshot-page" data-page="screenRecording" />;
}
