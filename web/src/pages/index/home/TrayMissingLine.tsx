import { useEffect, useState } from 'react';

import { closeTrayLine, watchTrayMissing } from './trayMissing';

// Above the footer while the desktop shows no tray icon: how to reach the program without one.
export function TrayMissingLine() {
  const [text, setText] = useState('');
  useEffect(() => watchTrayMissing(setText), []);
  if (!text) return null;
  return (
    <div className="k-screenshot-home-tray-line" role="status" data-testid="tray-missing-line">
      <span>{text}</span>
      <button
        type="button"
        onClick={() => {
          setText('');
          void closeTrayLine();
        }}
      >
        知道了
      </button>
    </div>
  );
}
