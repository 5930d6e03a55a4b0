// The view of videoCrop.html; it draws nothing yet and leaves the window transparent.
export function VideoCropPage() {
  return <div className="k-screenshot-page" data-page="videoCrop" />;
}
