// Replies of the fake bridge for the search page's tests and the tutorial recordings; runs in
// the page as an init script after fake-bridge.js.
// 45 hits for any query: three pages of 20, 20 and 5; the first row is a folder.
export function fixtureReplies() {
  window.__replies.search_local_paginated = ({ kw, pageNo, pageSize }) => {
    if (kw === 'nothing') return { page_no: pageNo, page_size: pageSize, total: 0, rows: [], tokenized: 'nothing nothing' };
    const total = 45;
    const rows = [];
    for (let i = (pageNo - 1) * pageSize; i < Math.min(total, pageNo * pageSize); i++) {
      const dir = i === 0;
      rows.push({
        abs_path: dir ? '/home/ann/Reports' : `/home/ann/docs/annual report ${i}.pdf`,
        name: dir ? 'Reports' : `annual report ${i}.pdf`,
        created_at: 1700000000,
        mod_at: 1700000000,
        size: dir ? 0 : 1536 * (i + 1),
        is_dir: dir,
        content_snippet: dir ? null : `...the yearly report, part ${i}...`,
      });
    }
    return { page_no: pageNo, page_size: pageSize, total, rows, tokenized: `${kw} ${kw}` };
  };
  window.__replies.walk_metrics = { percent: 42, total_files: 1234, indexed_files: 1234 };
}

