import { StrictMode, type ReactNode } from 'react';
import { createRoot } from 'react-dom/client';

import './base.css';

// Renders a page's view into its #root. Every entry page calls this once.
export function mountPage(view: ReactNode): void {
  const root = document.getElementById('root');
  if (!root) throw new Error('page has no #root element');
  createRoot(root).render(<StrictMode>{view}</StrictMode>);
}
