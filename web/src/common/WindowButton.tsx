import type { ButtonHTMLAttributes } from 'react';

// A button of a small window (the control bars, pins). A tooltip laid out in the page has no
// room in a window hardly taller than its buttons: it opens over its button and takes the click
// meant for it. The hover text is the button's own title instead, which the window shows in a
// tip window of its own beside the window (below it, or above it at the screen's bottom), so
// the button takes a click wherever the pointer rests on it.
export interface WindowButtonProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, 'type' | 'title'> {
  // The hover text, which is also the button's name for assistive tools; none for a button
  // that shows its text.
  tip?: string;
  testId?: string;
}

export function WindowButton({ tip, testId, children, ...rest }: WindowButtonProps) {
  return (
    <button type="button" title={tip} aria-label={tip} data-testid={testId} {...rest}>
      {children}
    </button>
  );
}
