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

  // What the search document loads before its page can render: its script, and every chunk that
  // one and the search page's chunk import, each requested by the document itself (none found
  // only once another has run); the other routes' pages stay out of it.
  it('the search document loads the search page and what it imports, and no other page', () => {
    const doc = parse('/search.html');
    const loaded = [
      ...[...doc.querySelectorAll('script[type=module]')].map((s) => s.getAttribute('src')),
      ...[...doc.querySelectorAll('link[rel=modulepreload]')].map((l) => l.getAttribute('href')),
    ].map((href) => href!.replace(/^\/assets\//, ''));
    const imports = (name: string) =>
      [...read(`/assets/${name}`).toString('utf8').matchAll(/(?:from|import)\s*"\.\/([\w.-]+\.js)"/g)].map((m) => m[1]);
    const needed = new Set<string>();
    const visit = (name: string) => {
      if (needed.has(name)) return;
      needed.add(name);
      imports(name).forEach(visit);
    };
    loaded.forEach(visit);
    expect(new Set(loaded)).toEqual(needed);
    expect(loaded).toContainEqual(expect.stringMatching(/^search-.+\.js$/));
    for (const page of ['setting', 'auth', 'home', 'not-found']) {
      expect(loaded.filter((name) => name.startsWith(`${page}-`)), page).toEqual([]);
    }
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
