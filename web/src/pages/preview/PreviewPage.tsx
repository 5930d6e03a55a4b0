// The view of preview.html; it draws nothing yet and leaves the window transparent.
export function PreviewPage() {
  return <div className="k-screenshot-page" data-page="preview" />;
}
