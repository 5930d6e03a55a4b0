// The view of scrollScreenshot.html; it draws nothing yet and leaves the window transparent.
export function ScrollScreenshotPage() {
  return <div className="k-screenshot-page" data-page="scrollScreenshot" />;
}
