import { Fragment } from 'react';

/**
 * A path that wraps only after a "/" (a segment longer than the line still
 * breaks, as a last resort), never in the middle of a folder name.
 */
export function PathText({ text, className }: { text: string; className?: string }) {
  const parts = text.split('/');
  return (
    <span className={`break-words ${className ?? ''}`}>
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
