import { useEffect, useRef, useState, type ReactNode } from 'react';
import { App, AutoComplete, Button, ColorPicker, Input, InputNumber, Select, Switch } from 'antd';
import { StopOutlined } from '@ant-design/icons';
import type { Color } from 'antd/es/color-picker';

import { convertFileSrc } from '../../../bridge/core';
import { join } from '../../../bridge/path';
import { presetStyleApiV1List } from '../../../api/sdk';
import { assetsFolder } from '../folders';
import { useGifEdit } from '../GifEditContext';
import { requestFontList } from './fonts';
import { createTextImage } from './textImage';
import {
  BUILT_IN_FONTS,
  BUILT_IN_PRESETS,
  cleanText,
  cloneSettings,
  FONT_SIZES,
  splitColour,
  typedText,
  weightAfterFontChange,
  type FontDescriptor,
  type PresetStyle,
  type TextSettings,
} from './textModel';

// The text tab: the text to add and the form of its look, applied to the selected text image
// half a second after the last change.

// The built-in presets with their preview images from the local folder.
async function builtInPresets(): Promise<PresetStyle[]> {
  const folder = await assetsFolder('fontPreview');
  return Promise.all(BUILT_IN_PRESETS.map(async (p) => ({ ...p, path: convertFileSrc(await join(folder, p.name)) })));
}

async function fetchPresets(): Promise<PresetStyle[]> {
  if (!navigator.onLine) return builtInPresets();
  const { data } = await presetStyleApiV1List();
  return (data?.data ?? []).map((item) => (item.styleJson ? (JSON.parse(item.styleJson) as PresetStyle) : ({} as PresetStyle)));
}

function hexOf(c: Color): string {
  return c.toHexString();
}

function ColourField({ value, onChange, testId }: { value: string; onChange(v: string): void; testId: string }) {
  const { digits, alpha } = splitColour(value);
  return (
    <ColorPicker
      size="small"
      value={value}
      data-testid={testId}
      onChange={(c) => onChange(hexOf(c))}
      showText={() => (
        <span className="k-screenshot-colour-text">
          {digits} <em>{alpha}%</em>
        </span>
      )}
    />
  );
}

function Row({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="k-screenshot-form-row">
      <span className="k-screenshot-form-label">{label}</span>
      <div className="k-screenshot-form-fields">{children}</div>
    </div>
  );
}

export function TextPanel() {
  const { message } = App.useApp();
  const edit = useGifEdit();
  const { textConfigForm: form, updateTextConfig, updateTextElement, activeElementId, textElements, handleAddImage, addTextElement } = edit;
  const [fonts, setFonts] = useState<FontDescriptor[]>([]);
  const [presets, setPresets] = useState<PresetStyle[] | null>(null);
  const [presetKey, setPresetKey] = useState<string | null>(null);
  const [adding, setAdding] = useState(false);
  const applyTimer = useRef(0);
  const isTextSelected = !!activeElementId && textElements.some((t) => t.id === activeElementId);

  // Lists that cannot be had are said so, and the built-in ones stand in: a text can be added
  // and styled without the maker's service.
  useEffect(() => {
    requestFontList().then(setFonts, (err: unknown) => {
      console.error('获取字体列表失败:', err);
      void message.error('获取字体列表失败');
      setFonts(BUILT_IN_FONTS);
    });
    fetchPresets().then(setPresets, (err: unknown) => {
      console.error('获取预设样式失败:', err);
      void message.error('获取预设样式失败');
      builtInPresets().then(setPresets, (e: unknown) => {
        console.error('获取预设样式失败:', e);
        setPresets([]);
      });
    });
  }, [message]);
  useEffect(() => () => window.clearTimeout(applyTimer.current), []);
  // The preset mark shows only while an element is selected.
  const shownPreset = activeElementId ? presetKey : null;

  const scheduleApply = (next: TextSettings) => {
    window.clearTimeout(applyTimer.current);
    applyTimer.current = window.setTimeout(() => void updateTextElement(next), 500);
  };

  // A change of the look: clears the preset mark and is applied after a pause.
  const change = (mutate: (s: TextSettings) => void) => {
    const next = cloneSettings(form);
    mutate(next);
    updateTextConfig(next);
    setPresetKey(null);
    scheduleApply(next);
  };

  const setText = (value: string) => {
    const next = cloneSettings(form);
    // Kept as typed; the blanks at its ends go only when the text becomes an image.
    next.text = typedText(value);
    updateTextConfig(next);
    scheduleApply(next);
  };

  const add = async () => {
    if (!cleanText(form.text)) {
      void message.warning('请输入文本内容');
      return;
    }
    setAdding(true);
    try {
      const { url, options } = await createTextImage(form);
      const id = await handleAddImage(url, 'text');
      addTextElement({ ...options, id });
      updateTextConfig({ ...cloneSettings(form), text: '' });
      void message.success('文字添加成功');
    } catch (err) {
      console.error('添加文字失败:', err);
      void message.error('添加文字失败');
    } finally {
      setAdding(false);
    }
  };

  const choosePreset = (p: PresetStyle) => {
    const next = { ...cloneSettings(p.fontOptions), text: form.text, fontSize: form.fontSize };
    updateTextConfig(next);
    setPresetKey(p.key);
    void updateTextElement(next);
  };

  const family = fonts.find((f) => f.name === form.fontFamily);
  return (
    <div className="k-screenshot-text-panel" data-testid="text-panel">
      <Input
        placeholder="请输入文本"
        value={form.text}
        maxLength={100}
        data-testid="text-input"
        onChange={(e) => setText(e.target.value)}
        onPressEnter={() => !isTextSelected && void add()}
        suffix={
          cleanText(form.text) && !isTextSelected ? (
            <Button type="link" size="small" data-testid="text-add" disabled={adding} onClick={() => void add()}>
              {adding ? '添加中...' : '添加'}
            </Button>
          ) : (
            // Always a suffix: an input whose suffix comes and goes is rebuilt and drops the focus
            // after the first letter typed.
            <span />
          )
        }
      />
      <div className="k-screenshot-section-title">文字</div>
      <div className="k-screenshot-form-grid">
        <Select
          placeholder="选择字体"
          value={form.fontFamily || undefined}
          data-testid="font-select"
          options={fonts.map((f) => ({ value: f.name, label: <span style={{ fontFamily: `"${f.name}"` }}>{f.name}</span> }))}
          onChange={(name: string) =>
            change((s) => {
              s.fontFamily = name;
              s.fontWeight = weightAfterFontChange(fonts.find((f) => f.name === name));
            })
          }
        />
        <Select
          placeholder="字重"
          value={form.fontWeight || undefined}
          data-testid="weight-select"
          options={(family?.weights ?? []).map((w) => ({ value: w, label: w }))}
          onChange={(w: string) => change((s) => (s.fontWeight = w))}
        />
        <AutoComplete
          placeholder="字号"
          value={String(form.fontSize)}
          data-testid="size-select"
          options={FONT_SIZES.map((n) => ({ value: String(n) }))}
          onChange={(v: string) => change((s) => (s.fontSize = Number.isFinite(Number(v)) ? Number(v) : 0))}
        />
        <ColourField testId="fill-colour" value={form.fill.color} onChange={(v) => change((s) => (s.fill.color = v))} />
      </div>
      <div className="k-screenshot-section-title">预设样式</div>
      <div className="k-screenshot-presets" data-testid="presets">
        <button type="button" className={['k-screenshot-preset', shownPreset === null ? 'is-selected' : ''].join(' ')} aria-label="无">
          <StopOutlined />
        </button>
        {presets === null
          ? Array.from({ length: 5 }, (_, i) => <span key={i} className="k-screenshot-preset is-placeholder" />)
          : presets.map((p) => (
              <button
                type="button"
                key={p.key}
                className={['k-screenshot-preset', shownPreset === p.key ? 'is-selected' : ''].join(' ')}
                data-testid={`preset-${p.key}`}
                onClick={() => choosePreset(p)}
              >
                <img src={p.path} alt={p.key} draggable={false} />
              </button>
            ))}
      </div>
      <div className="k-screenshot-switch-row">
        <span>描边</span>
        <Switch size="small" checked={form.enableStroke} data-testid="stroke-switch" onChange={(on) => change((s) => (s.enableStroke = on))} />
      </div>
      {form.enableStroke && (
        <>
          <Row label="颜色">
            <ColourField testId="stroke-colour" value={form.stroke.color} onChange={(v) => change((s) => (s.stroke.color = v))} />
          </Row>
          <Row label="粗细">
            <InputNumber size="small" min={0} max={100} value={form.stroke.width} onChange={(v) => change((s) => (s.stroke.width = v ?? 0))} />
          </Row>
        </>
      )}
      <div className="k-screenshot-switch-row">
        <span>阴影</span>
        <Switch size="small" checked={form.enableShadow} data-testid="shadow-switch" onChange={(on) => change((s) => (s.enableShadow = on))} />
      </div>
      {form.enableShadow && (
        <>
          <Row label="颜色">
            <ColourField testId="shadow-colour" value={form.shadow.color} onChange={(v) => change((s) => (s.shadow.color = v))} />
          </Row>
          <Row label="位置">
            <InputNumber size="small" prefix="x" min={-100} max={100} value={form.shadow.offsetX} onChange={(v) => change((s) => (s.shadow.offsetX = v ?? 0))} />
            <InputNumber size="small" prefix="y" min={-100} max={100} value={form.shadow.offsetY} onChange={(v) => change((s) => (s.shadow.offsetY = v ?? 0))} />
          </Row>
          <Row label="模糊">
            <InputNumber size="small" min={0} max={100} value={form.shadow.blur} onChange={(v) => change((s) => (s.shadow.blur = v ?? 0))} />
          </Row>
        </>
      )}
      <div className="k-screenshot-switch-row">
        <span>背景</span>
        <Switch size="small" checked={form.enableBackground} data-testid="background-switch" onChange={(on) => change((s) => (s.enableBackground = on))} />
      </div>
      {form.enableBackground && (
        <>
          <Row label="颜色">
            <ColourField testId="background-colour" value={form.background.color} onChange={(v) => change((s) => (s.background.color = v))} />
          </Row>
          <Row label="边距">
            <InputNumber size="small" min={0} max={100} value={form.background.paddingHorizontal} onChange={(v) => change((s) => (s.background.paddingHorizontal = v ?? 0))} />
            <InputNumber size="small" min={0} max={100} value={form.background.paddingVertical} onChange={(v) => change((s) => (s.background.paddingVertical = v ?? 0))} />
          </Row>
          <Row label="圆角">
            <InputNumber size="small" min={0} value={form.background.borderRadius} onChange={(v) => change((s) => (s.background.borderRadius = v ?? 0))} />
          </Row>
        </>
      )}
    </div>
  );
}
