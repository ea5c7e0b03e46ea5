import { createElement } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { mkdirSync, writeFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { defineConfig, type Plugin } from 'vite';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';
import { StartupScreen } from './components/StartupScreen';
import { en } from './lib/i18n/locales/en';
import { renderAuthPage } from './templates/auth-page';
import { checkAccountServer, DEFAULT_ACCOUNT_SERVER } from './lib/auth/serverAddress';
import { PICKER_FRAME_ORIGIN, PICKER_SCRIPT_ORIGIN } from './lib/bindings/picker';

const root = import.meta.dirname;

// The five page documents; the router inside each picks the view from the URL.
export const documents = ['index', 'search', 'setting', 'auth', '404'] as const;

// Writes the startup screen into each document so that it paints before any script runs.
function startupScreen(): Plugin {
  const markup = renderToStaticMarkup(createElement(StartupScreen, { label: `${en.common.loading}...` }));
  return {
    name: 'trovia-startup-screen',
    transformIndexHtml: (html) => html.replace('<!--startup-screen-->', markup),
  };
}

// The OAuth return pages; the Chinese one is also the default, byte for byte. They are written
// directly because the bundler would fold two assets with equal bytes into one file.
function authPages(): Plugin {
  return {
    name: 'trovia-auth-pages',
    apply: 'build',
    writeBundle(options) {
      const dir = resolve(options.dir!, 'templates');
      mkdirSync(dir, { recursive: true });
      const zh = renderAuthPage('zh');
      writeFileSync(resolve(dir, 'auth_page.html'), zh);
      writeFileSync(resolve(dir, 'auth_page_zh.html'), zh);
      writeFileSync(resolve(dir, 'auth_page_en.html'), renderAuthPage('en'));
    },
  };
}

// The origins besides the program's own that the pages use, by directive: the shell's
// content-security policy allows these and no others. A build without accounts uses none; one
// with an account server sends requests to it and loads the file picker (its loader script, on
// demand, and the picker's own frame).
function policySources(accountServer: string): Plugin {
  return {
    name: 'trovia-policy-sources',
    apply: 'build',
    writeBundle(options) {
      const lines: string[] = [];
      if (accountServer.startsWith('https://')) {
        lines.push(`connect-src ${new URL(accountServer).origin}`);
        lines.push(`script-src ${PICKER_SCRIPT_ORIGIN}`);
        lines.push(`frame-src ${PICKER_FRAME_ORIGIN}`);
      }
      writeFileSync(resolve(options.dir!, 'csp-sources.txt'), lines.map((l) => `${l}\n`).join(''));
    },
  };
}

// The search document preloads the search page's chunk, the chunks it imports and its style
// sheet, so they load alongside the main script instead of after it has run.
function preloadSearchSheet(): Plugin {
  return {
    name: 'trovia-preload-search-sheet',
    apply: 'build',
    transformIndexHtml(_html, ctx) {
      if (!ctx.filename.endsWith('search.html') || !ctx.bundle) return;
      const chunk = Object.values(ctx.bundle).find(
        // The page's chunk also holds modules its lazy parts share, so it may have no facade.
        (c) => c.type === 'chunk' && c.moduleIds.some((id) => id.endsWith('/pages/search.tsx')),
      );
      if (chunk?.type !== 'chunk') return;
      const sheets = [...(chunk.viteMetadata?.importedCss ?? [])];
      // What the document's own script loads (its chunk and the chunks it imports) it does not preload.
      const own = new Set([ctx.chunk?.fileName, ...(ctx.chunk?.imports ?? [])]);
      const scripts = [chunk.fileName, ...chunk.imports].filter((name) => !own.has(name));
      return [
        ...scripts.map((name) => ({
          tag: 'link',
          attrs: { rel: 'modulepreload', crossorigin: true, href: `/${name}` },
          injectTo: 'head' as const,
        })),
        ...sheets.map((href) => ({
          tag: 'link',
          attrs: { rel: 'preload', as: 'style', href: `/${href}` },
          injectTo: 'head' as const,
        })),
      ];
    },
  };
}

// The account server the pages talk to, fixed at build time; none (no account features) unless
// TROVIA_ACCOUNT_SERVER names one. An unsafe address stops the build: https:// only, or http://
// to this machine in a test build (TROVIA_TEST_BUILD=1).
function accountServer(): string {
  const checked = checkAccountServer(
    process.env.TROVIA_ACCOUNT_SERVER ?? DEFAULT_ACCOUNT_SERVER,
    process.env.TROVIA_TEST_BUILD === '1',
  );
  if (checked instanceof Error) throw checked;
  return checked;
}

const ACCOUNT_SERVER = accountServer();

export default defineConfig({
  root,
  define: { __TROVIA_ACCOUNT_SERVER__: JSON.stringify(ACCOUNT_SERVER) },
  plugins: [react(), tailwindcss(), startupScreen(), authPages(), policySources(ACCOUNT_SERVER), preloadSearchSheet()],
  resolve: { alias: { '@': root } },
  build: {
    // TROVIA_OUT_DIR lets a second build (the browser tests' build for a fake account server)
    // go to a folder of its own beside the embedded dist/.
    outDir: process.env.TROVIA_OUT_DIR || 'dist',
    emptyOutDir: true,
    // Every stylesheet and script stays a file of its own: the documents carry no inline code.
    assetsInlineLimit: 0,
    rollupOptions: {
      input: Object.fromEntries(documents.map((d) => [d, resolve(root, `${d}.html`)])),
    },
  },
});
