import { useEffect } from 'react';

import { emit, listen } from '../../bridge/event';

// The view of videoCrop.html. It takes the video handed to it (`video_crop_data`, asked for
// with `video_crop_window_loaded` once it listens) and draws nothing of it yet.
export function VideoCropPage() {
  useEffect(() => {
    const stop = listen('video_crop_data', () => undefined);
    void stop.then(() => emit('video_crop_window_loaded', {}));
    return () => void stop.then((unlisten) => unlisten());
  }, []);
  return <div className="k-screenshot-page" data-page="videoCrop" />;
}
