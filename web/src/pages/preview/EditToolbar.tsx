import { useLayoutEffect, useRef, useState, type MouseEvent as ReactMouseEvent } from 'react';

import { DrawingToolButtons, ToolButton } from '../../annotation';
import { followToolbarDrag, pressDragsToolbar } from '../../common/toolbarDrag';
import { useSystemTheme } from '../../common/theme';
import { assistantClick, raise } from './actions';

// Edit mode's floating toolbar: the drawing tools, the assistant, undo and the three endings.
// It starts centred, 88 px above the page's bottom edge, and can be dragged by its background,
// within the page horizontally and between 96 px from the top and the bottom edge.

const BOTTOM_GAP = 88;
const TOP_LIMIT = 96;

interface Point {
  x: number;
  y: number;
}

function Divider() {
  return <span className="k-screenshot-preview-toolbar-divider" />;
}

function clamp(v: number, lo: number, hi: number): number {
  return Math.min(Math.max(v, lo), Math.max(lo, hi));
}

export function EditToolbar() {
  const theme = useSystemTheme();
  const ref = useRef<HTMLDivElement>(null);
  const [position, setPosition] = useState<Point | null>(null);

  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    setPosition({
      x: Math.max(0, (window.innerWidth - el.offsetWidth) / 2),
      y: Math.max(TOP_LIMIT, window.innerHeight - BOTTOM_GAP - el.offsetHeight),
    });
  }, []);

  const onMouseDown = (e: ReactMouseEvent<HTMLDivElement>) => {
    e.stopPropagation();
    const el = ref.current;
    if (!el || !position || !pressDragsToolbar(e, '.k-screenshot-option-bar')) return;
    followToolbarDrag(el, e, position, (corner) =>
      setPosition({
        x: clamp(corner.x, 0, window.innerWidth - el.offsetWidth),
        y: clamp(corner.y, TOP_LIMIT, window.innerHeight - el.offsetHeight),
      }),
    );
  };

  return (
    <div
      ref={ref}
      className={['k-screenshot-preview-toolbar', theme === 'dark' ? 'is-dark' : ''].join(' ')}
      data-testid="edit-toolbar"
      style={{ left: position?.x ?? 0, top: position?.y ?? 0, visibility: position ? 'visible' : 'hidden' }}
      onMouseDown={onMouseDown}
      onContextMenu={(e) => e.preventDefault()}
    >
      <DrawingToolButtons part="tools" editing toolbar={ref} />
      <Divider />
      <ToolButton
        title="提取文字"
        icon="icon-Extract_Tools_Outlined"
        shortcutType="tools_shortcut_extract_text"
        onClick={() => assistantClick('aiExtract')}
      />
      <ToolButton title="翻译" icon="icon-Translate_Tools_Outlined" shortcutType="tools_shortcut_translate" onClick={() => assistantClick('aiTranslate')} />
      <ToolButton title="解释" icon="icon-Summary_Tools_Outlined" shortcutType="tools_shortcut_explain" onClick={() => assistantClick('aiExplain')} />
      <Divider />
      <DrawingToolButtons part="undo" />
      <ToolButton title="保存" icon="icon-Download_Tools_Outlined" shortcutType="tools_shortcut_save_as" onClick={() => raise('saveAs')} />
      <ToolButton title="取消" icon="icon-Close_Tools_Outlined" notAllowEditShortcut defaultShortcut="Esc" onClick={() => raise('cancel')} />
      <ToolButton
        title="复制"
        icon="icon-Check_Tools_Outlined"
        shortcutType="tools_shortcut_copy_to_clipboard"
        onClick={() => raise('copy')}
      />
    </div>
  );
}
