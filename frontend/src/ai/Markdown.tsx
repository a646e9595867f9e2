import { createElement, type ReactNode } from "react";
import type { Align, Block, Inline } from "./markdown";
import "./ai.css";

const alignOf = (align: Align | undefined) => (align ? { textAlign: align } : undefined);

function InlineNodes({ parts, onLink }: { parts: readonly Inline[]; onLink: (href: string) => void }) {
  return (
    <>
      {parts.map((p, i) => {
        switch (p.kind) {
          case "code": return <code key={i}>{p.text}</code>;
          case "strong": return <strong key={i}>{p.text}</strong>;
          case "em": return <em key={i}>{p.text}</em>;
          case "link":
            return (
              <a key={i} href={p.href} onClick={(e) => { e.preventDefault(); onLink(p.href); }}>
                {p.text}
              </a>
            );
          default: return <span key={i}>{p.text}</span>;
        }
      })}
    </>
  );
}

/** Answer text as the subset's blocks; code blocks are drawn by `code`. */
export function MarkdownBlocks({ blocks, onLink, code }: {
  blocks: readonly Block[];
  onLink: (href: string) => void;
  code: (block: Extract<Block, { kind: "code" }>) => ReactNode;
}) {
  return (
    <>
      {blocks.map((b, i) => {
        switch (b.kind) {
          case "code": return <div key={i}>{code(b)}</div>;
          case "heading":
            return createElement(`h${b.level}`, { key: i }, <InlineNodes parts={b.content} onLink={onLink} />);
          case "list": {
            const items = b.items.map((item, j) => <li key={j}><InlineNodes parts={item} onLink={onLink} /></li>);
            return b.ordered ? <ol key={i}>{items}</ol> : <ul key={i}>{items}</ul>;
          }
          case "table":
            return (
              <div key={i} className="ai-table-box">
                <table className="ai-table">
                  <thead>
                    <tr>{b.header.map((cell, c) => <th key={c} style={alignOf(b.align[c])}><InlineNodes parts={cell} onLink={onLink} /></th>)}</tr>
                  </thead>
                  <tbody>
                    {b.rows.map((row, r) => (
                      <tr key={r}>{row.map((cell, c) => <td key={c} style={alignOf(b.align[c])}><InlineNodes parts={cell} onLink={onLink} /></td>)}</tr>
                    ))}
                  </tbody>
                </table>
              </div>
            );
          default:
            return <p key={i} className="ai-para"><InlineNodes parts={b.content} onLink={onLink} /></p>;
        }
      })}
    </>
  );
}
