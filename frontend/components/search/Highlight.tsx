import { highlightPieces } from '@/lib/format';

const HIT = 'rounded bg-red-800 px-0.5 text-red-100';

// The text with the terms of `tokenized` highlighted.
export function highlightText(text: string, tokenized: string) {
  return highlightPieces(text, tokenized).map((piece, i) =>
    piece.hit ? (
      <mark key={i} className={HIT}>
        {piece.text}
      </mark>
    ) : (
      piece.text
    ),
  );
}
