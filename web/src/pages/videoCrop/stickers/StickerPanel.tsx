import { useCallback, useEffect, useRef, useState, type ChangeEvent } from 'react';
import { App } from 'antd';
import { DownloadOutlined, PlusOutlined } from '@ant-design/icons';

import { convertFileSrc } from '../../../bridge/core';
import { pasterApiV1CategoryList, pasterApiV1PageQuery } from '../../../api/sdk';
import { useGifEdit } from '../GifEditContext';
import {
  BUILT_IN_STICKERS,
  cachedPath,
  DEFAULT_CATEGORIES,
  downloadSticker,
  findCachedSticker,
  PAGE_SIZE,
  type Sticker,
} from './stickers';

// The sticker tab: stickers by category from the maker's API, cached on first use, the
// built-in set while offline, and the user's own images.

interface Category {
  name: string;
  id: number | string;
}

const MAX_OWN_IMAGE_MB = 5;

interface PageResult {
  // null: keep the list as it is.
  stickers: Sticker[] | null;
  paging: { pageIndex: number; hasMore: boolean; total: number } | null;
  more: boolean;
}

export function StickerPanel() {
  const { message } = App.useApp();
  const { handleAddImage } = useGifEdit();
  const [categories, setCategories] = useState<Category[]>(DEFAULT_CATEGORIES);
  const [categoryId, setCategoryId] = useState<number | string>(1);
  const [stickers, setStickers] = useState<Sticker[]>([]);
  const [paging, setPaging] = useState({ pageIndex: 1, hasMore: true, total: 0 });
  const [flags, setFlags] = useState({ categories: true, stickers: true, loadingMore: false });
  const pagingRef = useRef(paging);
  const moreGuard = useRef(false);
  const scrollTimer = useRef(0);
  const grid = useRef<HTMLDivElement>(null);
  const upload = useRef<HTMLInputElement>(null);

  useEffect(() => {
    pagingRef.current = paging;
  }, [paging]);

  useEffect(() => {
    pasterApiV1CategoryList()
      .then(({ data }) => {
        const list = data?.data ?? [];
        setCategories(list.length > 0 ? list : DEFAULT_CATEGORIES);
      })
      .catch((err: unknown) => {
        console.error('获取分类失败:', err);
        if (navigator.onLine) void message.error('获取分类失败，使用默认分类');
        setCategories(DEFAULT_CATEGORIES);
      })
      .finally(() => setFlags((f) => ({ ...f, categories: false })));
  }, [message]);

  // One page of a category, or what to show when it could not be had.
  const queryPage = useCallback(
    async (category: number | string, page: number, more: boolean): Promise<PageResult> => {
      try {
        if (!navigator.onLine && category === 1) {
          const list = await Promise.all(
            BUILT_IN_STICKERS.map(async (name) => {
              const path = await cachedPath(name);
              return { name, path, url: convertFileSrc(path), smallUrl: '' };
            }),
          );
          return { stickers: list, paging: null, more: false };
        }
        // Other categories have nothing offline: the request is still made, and its failure
        // empties the list.
        const { data } = await pasterApiV1PageQuery({ body: { pageIndex: page, pageSize: PAGE_SIZE, categoryId: category } });
        const records = data?.data?.records ?? [];
        const mapped = await Promise.all(
          records.map(async (r): Promise<Sticker> => {
            const sticker = { name: r.name ?? '', url: r.url ?? '', smallUrl: r.smallUrl ?? '', path: '' };
            try {
              const cached = await findCachedSticker(sticker.name);
              return cached ? { ...sticker, url: cached.src, path: cached.path } : sticker;
            } catch (err) {
              console.error(`检查贴纸 ${sticker.name} 失败:`, err);
              return sticker;
            }
          }),
        );
        const total = data?.data?.total ?? 0;
        return { stickers: mapped, paging: { pageIndex: page, hasMore: page * PAGE_SIZE < total, total }, more };
      } catch (err) {
        if (navigator.onLine) {
          console.error('获取贴纸失败:', err);
          void message.error('获取贴纸失败');
        }
        return { stickers: more ? null : [], paging: null, more };
      }
    },
    [message],
  );

  const applyPage = useCallback((r: PageResult) => {
    if (r.paging) {
      pagingRef.current = r.paging;
      setPaging(r.paging);
    }
    const list = r.stickers;
    if (list) setStickers((old) => (r.more ? [...old, ...list] : list));
    moreGuard.current = false;
    setFlags((f) => ({ ...f, stickers: false, loadingMore: false }));
  }, []);

  // The first page, when the tab is made (the flags start on) and on every category change.
  const firstPage = (category: number | string) => {
    setFlags((f) => ({ ...f, stickers: true }));
    pagingRef.current = { pageIndex: 1, hasMore: true, total: 0 };
    setPaging(pagingRef.current);
    void queryPage(category, 1, false).then(applyPage);
  };
  const nextPage = () => {
    if (!pagingRef.current.hasMore || moreGuard.current) return;
    moreGuard.current = true;
    setFlags((f) => ({ ...f, loadingMore: true }));
    void queryPage(categoryId, pagingRef.current.pageIndex + 1, true).then(applyPage);
  };
  const chooseCategory = (id: number | string) => {
    setCategoryId(id);
    if (id !== categoryId) firstPage(id);
  };

  useEffect(() => {
    void queryPage(1, 1, false).then(applyPage);
  }, [queryPage, applyPage]);
  useEffect(() => () => window.clearTimeout(scrollTimer.current), []);

  const onScroll = () => {
    window.clearTimeout(scrollTimer.current);
    scrollTimer.current = window.setTimeout(() => {
      const el = grid.current;
      if (!el) return;
      if (el.scrollHeight - el.scrollTop - el.clientHeight < 100 && pagingRef.current.hasMore && !moreGuard.current) nextPage();
    }, 100);
  };

  const cacheInto = (index: number, cached: { path: string; src: string }) =>
    setStickers((list) => list.map((s, i) => (i === index ? { ...s, path: cached.path, url: cached.src } : s)));

  const addSticker = async (s: Sticker, index: number) => {
    try {
      if (s.path) {
        await handleAddImage(s.path, 'sticker');
        void message.success('贴纸添加成功');
        return;
      }
      const cached = await downloadSticker(s.name, s.url);
      if (!cached) {
        void message.error('贴纸加载失败');
        return;
      }
      cacheInto(index, cached);
      await handleAddImage(cached.path, 'sticker');
      void message.success('贴纸添加成功');
    } catch (err) {
      console.error('添加贴纸失败:', err);
      void message.error('添加贴纸失败');
    }
  };

  const download = async (s: Sticker, index: number) => {
    try {
      const cached = await downloadSticker(s.name, s.url);
      if (!cached) {
        void message.error('贴纸下载失败');
        return;
      }
      cacheInto(index, cached);
      void message.success('贴纸下载成功');
    } catch (err) {
      console.error('下载贴纸失败:', err);
      void message.error('下载贴纸失败');
    }
  };

  const onOwnImage = (e: ChangeEvent<HTMLInputElement>) => {
    const file = e.target.files?.[0];
    e.target.value = '';
    if (!file) return;
    if (!file.type.startsWith('image/')) {
      void message.error('请上传图片文件');
      return;
    }
    if (file.type === 'image/webp') {
      void message.error('请上传jpg、png、gif文件');
      return;
    }
    if (!(file.size / 1024 / 1024 < MAX_OWN_IMAGE_MB)) {
      void message.error('图片大小不能超过5MB');
      return;
    }
    try {
      const url = URL.createObjectURL(file);
      handleAddImage(url, 'custom_sticker').catch((err: unknown) => {
        console.error('上传贴纸失败:', err);
        void message.error('上传贴纸失败');
      });
      void message.success('自定义贴纸上传成功');
    } catch (err) {
      console.error('上传贴纸失败:', err);
      void message.error('上传贴纸失败');
    }
  };

  return (
    <div className="k-screenshot-sticker-panel" data-testid="sticker-panel">
      <div className="k-screenshot-sticker-categories" data-testid="sticker-categories">
        {categories.map((c) => (
          <button
            type="button"
            key={`${c.id}-${c.name}`}
            className={c.id === categoryId ? 'is-selected' : ''}
            onClick={() => chooseCategory(c.id ?? 0)}
          >
            {c.name}
          </button>
        ))}
      </div>
      <div className="k-screenshot-sticker-scroll" ref={grid} onScroll={onScroll} data-testid="sticker-scroll">
        <div className="k-screenshot-sticker-grid">
          {flags.stickers ? (
            Array.from({ length: 8 }, (_, i) => <span key={i} className="k-screenshot-sticker-tile is-placeholder" />)
          ) : (
            <>
              {categoryId === 1 && (
                <button type="button" className="k-screenshot-sticker-tile is-upload" data-testid="sticker-upload" onClick={() => upload.current?.click()}>
                  <PlusOutlined />
                  <span>上传</span>
                </button>
              )}
              {stickers.map((s, i) => (
                <button type="button" key={`${s.name}-${i}`} className="k-screenshot-sticker-tile" data-testid="sticker-tile" data-name={s.name} onClick={() => void addSticker(s, i)}>
                  <img src={s.smallUrl || s.url} alt={s.name} loading="lazy" draggable={false} />
                  {!s.path && (
                    <span
                      className="k-screenshot-sticker-download"
                      data-testid="sticker-download"
                      role="button"
                      onClick={(e) => {
                        e.stopPropagation();
                        void download(s, i);
                      }}
                    >
                      <DownloadOutlined />
                    </span>
                  )}
                </button>
              ))}
            </>
          )}
        </div>
        {flags.loadingMore && <div className="k-screenshot-sticker-more">正在加载更多...</div>}
        {!flags.stickers && !paging.hasMore && stickers.length > 0 && (
          <div className="k-screenshot-sticker-more" data-testid="sticker-end">
            没有更多贴纸了
          </div>
        )}
      </div>
      <input ref={upload} type="file" accept="image/*" hidden data-testid="sticker-file" onChange={onOwnImage} />
    </div>
  );
}
