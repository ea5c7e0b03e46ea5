import { describe, expect, it } from 'vitest';
import { localSearchArgs } from '@/lib/bridge';
import { cloudSearchBody } from '@/lib/search/cloud';
import { cloudItem, localItem, normaliseCloudRow } from '@/lib/search/items';
import { buildSearchParams, FILE_TYPE_GROUPS, type SearchFilters } from '@/lib/search/params';

const NOW = 1_700_000_000_000;
const SORT = { field: 'modifiedTime', order: 'desc' };
const IMAGE = ['bmp', 'jpg', 'jpeg', 'gif', 'png', 'webp', 'svg'];
const VIDEO = ['mp4', 'mov', 'avi', 'flv', 'f4v', 'mkv', 'webm'];

describe('FILE_TYPE_GROUPS', () => {
  it('doc holds its own list, then the sheet, slide and pdf lists; 38 extensions in all', () => {
    expect(FILE_TYPE_GROUPS.doc).toEqual([
      'doc', 'docx', 'txt', 'md', 'fb2', 'rtf', 'odt', 'dotx', 'html', 'htm',
      'xlsx', 'xls', 'csv', 'xlsm', 'ppt', 'pptx', 'key', 'potx', 'pdf',
    ]);
    expect(new Set(Object.values(FILE_TYPE_GROUPS).flat()).size).toBe(38);
  });
});

describe('buildSearchParams at a fixed now', () => {
  it.each<[string, SearchFilters, 'cloud' | 'local', object | undefined]>([
    ['nothing set', {}, 'cloud', undefined],
    ['"any" everywhere', { modifiedTime: 'any', fileSize: 'any', fileTypes: [], sources: [] }, 'cloud', undefined],
    ['last day', { modifiedTime: '1d' }, 'local', { modifiedTime: { start: NOW - 86_400_000, end: NOW } }],
    ['last 7 days', { modifiedTime: '7d' }, 'local', { modifiedTime: { start: 1_699_395_200_000, end: NOW } }],
    ['last 30 days', { modifiedTime: '30d' }, 'local', { modifiedTime: { start: NOW - 2_592_000_000, end: NOW } }],
    ['last 90 days', { modifiedTime: '90d' }, 'local', { modifiedTime: { start: NOW - 7_776_000_000, end: NOW } }],
    ['last year', { modifiedTime: '1y' }, 'local', { modifiedTime: { start: NOW - 31_536_000_000, end: NOW } }],
    ['custom with both bounds', { modifiedTime: 'custom', customStartMs: 5, customEndMs: 9 }, 'local', { modifiedTime: { start: 5, end: 9 } }],
    ['custom with one bound', { modifiedTime: 'custom', customStartMs: 5 }, 'local', undefined],
    ['under 1 MB', { fileSize: '<1m' }, 'local', { size: { max: 1_048_576 } }],
    ['1 to 10 MB', { fileSize: '1-10m' }, 'local', { size: { min: 1_048_576, max: 10_485_760 } }],
    ['10 to 100 MB', { fileSize: '10-100m' }, 'local', { size: { min: 10_485_760, max: 104_857_600 } }],
    ['over 100 MB', { fileSize: '>100m' }, 'local', { size: { min: 104_857_600 } }],
    ['folder wins over the rest', { fileTypes: ['image', 'folder'] }, 'local', { isDir: true }],
    ['image then video, in the order chosen', { fileTypes: ['image', 'video'] }, 'local', { extensions: [...IMAGE, ...VIDEO], isDir: false }],
    ['doc and sheet without repeats', { fileTypes: ['sheet', 'doc'] }, 'local', { extensions: [...new Set([...FILE_TYPE_GROUPS.sheet, ...FILE_TYPE_GROUPS.doc])], isDir: false }],
    ['source types on the cloud tab', { sources: ['10'] }, 'cloud', { sourceTypes: [10] }],
    ['no source types on the local tab', { sources: ['10'] }, 'local', undefined],
    ['"local" is no source type', { sources: ['local'] }, 'cloud', undefined],
  ])('%s', (_, filters, tab, expected) => {
    const params = buildSearchParams(filters, tab, NOW);
    expect(params.sort).toEqual(SORT);
    expect(params.filters).toEqual(expected);
  });

  it('"other" excludes every listed extension once, in table order', () => {
    const { filters } = buildSearchParams({ fileTypes: ['other'] }, 'local', NOW);
    expect(filters?.isDir).toBe(false);
    expect(filters?.extensions).toBeUndefined();
    expect(filters?.excludeExtensions).toHaveLength(38);
    expect(filters?.excludeExtensions?.slice(0, 8)).toEqual([...IMAGE, 'doc']);
    expect(localSearchArgs('x', 1, 20, { filters }).excludeExtOpt).toBe(filters?.excludeExtensions?.join(' '));
  });

  it('7 days reach the back end in seconds and the cloud in milliseconds', () => {
    const params = buildSearchParams({ modifiedTime: '7d' }, 'cloud', NOW);
    expect(localSearchArgs('x', 1, 20, params)).toMatchObject({ modifiedTimeStart: 1_699_395_200, modifiedTimeEnd: 1_700_000_000 });
    expect(cloudSearchBody('x', 1, 20, params)).toEqual({
      keyword: 'x',
      pageNo: 1,
      pageSize: 20,
      filters: { modifiedTime: { start: 1_699_395_200_000, end: NOW } },
      sort: SORT,
    });
  });

  it('a plain query sends the cloud no filters', () => {
    expect(cloudSearchBody('report', 1, 20, buildSearchParams({}, 'cloud', NOW))).toEqual({
      keyword: 'report',
      pageNo: 1,
      pageSize: 20,
      sort: SORT,
    });
  });
});

describe('result items', () => {
  it('a local row keeps its fields under the local id', () => {
    const row = { abs_path: 'C:/docs/a.txt', name: 'a.txt', created_at: 1, mod_at: 2, size: 3, is_dir: false, content_snippet: null };
    expect(localItem(row)).toEqual({
      id: 'local_C:/docs/a.txt',
      name: 'a.txt',
      path: 'C:/docs/a.txt',
      content_snippet: null,
      mod_at: 2,
      size: 3,
      is_dir: false,
      created_at: 1,
      source: 'local',
    });
  });

  it.each([
    ['docSourceId stands in for sourceId', { docSourceId: 7, relativePath: '/x/y.pdf' }, { id: 'api_7_/x/y.pdf' }],
    ['no source id at all', { relativePath: '/x/y.pdf' }, { id: 'api__/x/y.pdf' }],
    ['lastModified rounded down to seconds, as text', { lastModified: 1_700_000_000_999 }, { mod_at: '1700000000', created_at: '1700000000' }],
    ['size stands in for docSize', { size: 42 }, { size: '42' }],
    ['no size at all', {}, { size: '0' }],
    ['content stands in for highlightContent', { content: 'a <em>b</em>' }, { content_snippet: 'a <em>b</em>' }],
    ['the type name from the server list', { sourceType: 10 }, { sourceTypeName: 'Google Drive', sourceType: 10 }],
    ['a row\'s own type name wins', { sourceType: 10, sourceTypeName: 'Mine' }, { sourceTypeName: 'Mine' }],
  ])('cloud: %s', (_, row, expected) => {
    const item = cloudItem(normaliseCloudRow(row, new Map([[10, 'Google Drive']])));
    expect(item).toMatchObject({ source: 'api', is_dir: false, ...expected });
  });
});
