// The view of screenshot.html; it draws nothing yet and leaves the window transparent.
export function ScreenshotPage() {
  return <div className="k-screenshot-page" data-page="screenshot" />;
}
