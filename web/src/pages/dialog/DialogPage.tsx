// The view of dialog.html, the assistant dialog; it draws nothing yet.
export function DialogPage() {
  return <div className="k-screenshot-page" data-page="dialog" />;
}
