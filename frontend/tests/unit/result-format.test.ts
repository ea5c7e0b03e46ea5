import { describe, expect, it } from 'vitest';
import { formatDate, formatFileSize, getPageNumbers, highlightPieces, kindLabel, pageCount } from '@/lib/format';
import { sanitizeSnippet } from '@/lib/sanitize';

describe('getPageNumbers', () => {
  const E = 'ellipsis';
  it.each([
    [1, 10, [1, 2, 3, E, 10]],
    [4, 10, [1, 2, 3, 4, 5, 6, E, 10]],
    [5, 10, [1, E, 3, 4, 5, 6, 7, E, 10]],
    [7, 10, [1, E, 5, 6, 7, 8, 9, 10]],
    [10, 10, [1, E, 8, 9, 10]],
    [5, 9, [1, 2, 3, 4, 5, 6, 7, 8, 9]],
    [1, 1, [1]],
  ])('page %i of %i', (page, count, expected) => {
    expect(getPageNumbers(page, count)).toEqual(expected);
  });

  it.each([
    [0, 1],
    [20, 1],
    [21, 2],
    [45, 3],
  ])('%i hits make %i pages of 20', (total, pages) => {
    expect(pageCount(total, 20)).toBe(pages);
  });
});

describe('formatFileSize', () => {
  it.each([
    [0, '0 B'],
    ['', '0 B'],
    ['abc', '0 B'],
    [undefined, '0 B'],
    [1, '1.00 B'],
    [1023, '1023.00 B'],
    [1024, '1.00 KB'],
    [1536, '1.50 KB'],
    ['1536', '1.50 KB'],
    [1_048_575, '1024.00 KB'],
    [1_048_576, '1.00 MB'],
    [10_485_760, '10.00 MB'],
    [1024 ** 4 * 3, '3.00 TB'],
    [1024 ** 5 * 2, '2048.00 TB'],
  ])('%j shows as %j', (size, text) => {
    expect(formatFileSize(size)).toBe(text);
  });
});

describe('kindLabel', () => {
  const local = (name: string, is_dir = false) => ({ name, path: `/p/${name}`, is_dir, source: 'local' as const });
  it.each([
    [local('report.pdf'), 'PDF'],
    [local('a.tar.gz'), 'GZ'],
    [local('.bashrc'), '-'],
    [local('notes.'), '-'],
    [local('Makefile'), '-'],
    [local('photos.v2', true), 'DIR'],
    [{ name: 'Plan', path: '/Plan', is_dir: false, source: 'api' as const, extension: 'docx' }, 'DOCX'],
    [{ name: '', path: '/x/song.mp3', is_dir: false, source: 'local' as const }, 'MP3'],
  ])('%j is %j', (item, kind) => {
    expect(kindLabel(item)).toBe(kind);
  });
});

it('formatDate shows the local day of a time in seconds', () => {
  expect(formatDate(1_700_000_000)).toMatch(/^2023\/11\/1[45]$/);
});

describe('highlightPieces', () => {
  const hits = (text: string, tokenized: string) => highlightPieces(text, tokenized).filter((p) => p.hit).map((p) => p.text);
  it.each([
    ['Annual Report 2023', 'report 报告', ['Report']],
    ['the report repeats', 'rep report', ['report', 'rep']],
    ['年度报告', 'report 报告', ['报告']],
    ['a.b and axb', 'a.b', ['a.b']],
    ['(1+1) [x]', '(1+1) [x]', ['(1+1)', '[x]']],
    ['anything', '', []],
    ['anything', ' ', []],
  ])('%j with %j highlights %j', (text, tokenized, expected) => {
    expect(hits(text, tokenized)).toEqual(expected);
  });

  it('keeps every character of the text, in order', () => {
    const pieces = highlightPieces('Report on the report', 'report');
    expect(pieces.map((p) => p.text).join('')).toBe('Report on the report');
    expect(pieces.map((p) => p.hit)).toEqual([true, false, true]);
  });
});

describe('sanitizeSnippet', () => {
  it.each([
    ['a <em>hit</em> b', 'a <em>hit</em> b'],
    ['<img src=x onerror="alert(1)">after', 'after'],
    ['<script>alert(1)</script><em>kept</em>', '<em>kept</em>'],
    ['<em onclick="steal()" class="x">hit</em>', '<em>hit</em>'],
    ['<b>bold</b> <a href="javascript:alert(1)">link</a>', 'bold link'],
    ['<svg><style>*{}</style><em>x</em></svg>', '<em>x</em>'],
    ['1 &lt; 2', '1 &lt; 2'],
  ])('%j becomes %j', (html, safe) => {
    expect(sanitizeSnippet(html)).toBe(safe);
  });
});
