// Parses the built site: run after `npm run build`.
import { existsSync, readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';

const dist = resolve(import.meta.dirname, '../../dist');
const read = (path: string) => readFileSync(resolve(dist, path.slice(1)));
const parse = (path: string) => new DOMParser().parseFromString(read(path).toString('utf8'), 'text/html');

describe.skipIf(!existsSync(dist))('built site', () => {
  it.each(['/index.html', '/search.html', '/setting.html', '/auth.html', '/404.html'])(
    '%s has the document shell',
    (path) => {
      const doc = parse(path);
      expect(doc.documentElement.getAttribute('lang')).toBe('en');
      expect(doc.documentElement.className).toBe('dark');
      expect(doc.body.className).toBe('antialiased trovia-container disable-context-menu');
      expect(doc.querySelector('title')).toBeNull();
      const startup = doc.querySelector('#root > [data-startup-screen]');
      expect(startup?.textContent).toBe('Starting Trovia...');
      expect(startup?.className).toContain('bg-[#2B2E39]');
      const scripts = [...doc.querySelectorAll('script')];
      expect(scripts.length).toBeGreaterThan(0);
      for (const script of scripts) {
        expect(script.getAttribute('src')).toMatch(/^\/assets\/.+\.js$/);
        expect(script.textContent).toBe('');
      }
      const sheets = [...doc.querySelectorAll('link[rel=stylesheet]')].map((l) => l.getAttribute('href'));
      expect(sheets).toEqual([expect.stringMatching(/^\/assets\/main-.+\.css$/)]);
    },
  );

  it('the search document alone preloads the search sheet', () => {
    const preloads = (path: string) =>
      [...parse(path).querySelectorAll('link[rel=preload][as=style]')].map((l) => l.getAttribute('href'));
    expect(preloads('/search.html')).toEqual([expect.stringMatching(/^\/assets\/search-.+\.css$/)]);
    expect(preloads('/index.html')).toEqual([]);
  });

  it('emits the standalone documents and icons', () => {
    for (const path of [
      '/static/terms.html',
      '/static/privacy.html',
      '/templates/auth_page.html',
      '/templates/auth_page_zh.html',
      '/templates/auth_page_en.html',
      '/favicon.ico',
      '/file.svg',
      '/icons/drive.svg',
      '/icons/dropbox.svg',
    ]) {
      expect(read(path).length, path).toBeGreaterThan(0);
    }
    expect(parse('/static/privacy.html').querySelector('a[href="./terms.html"]')).not.toBeNull();
    expect(parse('/static/terms.html').querySelector('script')).toBeNull();
  });

  it('the default return page is the Chinese one, byte for byte', () => {
    expect(read('/templates/auth_page.html').equals(read('/templates/auth_page_zh.html'))).toBe(true);
    expect(read('/templates/auth_page_en.html').equals(read('/templates/auth_page_zh.html'))).toBe(false);
  });
});
