import { Fragment } from 'react';

/**
 * A path that wraps only after a "/", never inside a folder name (a table
 * too narrow for the longest one scrolls inside its card instead).
 */
export function PathText({ text, className }: { text: string; className?: string }) {
  const parts = text.split('/');
  return (
    <span className={className}>
      {parts.map((part, i) => (
        <Fragment key={i}>
          {part}
          {i < parts.length - 1 && (
            <>
              /<wbr />
            </>
          )}
        </Fragment>
      ))}
    </span>
  );
}
