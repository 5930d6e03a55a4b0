// Newline-delimited JSON from the local model server (answers and pull progress) arrives in
// chunks that need not end at a line, nor at a character: bytes are decoded as one UTF-8 stream
// and a line is handed on only once its line feed has arrived. A last line without a line feed
// is never handed on.

export class LineBuffer {
  private readonly decoder = new TextDecoder('utf-8');
  private rest = '';

  // The complete, non-blank lines that this chunk finishes, in order.
  push(chunk: Uint8Array): string[] {
    this.rest += this.decoder.decode(chunk, { stream: true });
    const parts = this.rest.split('\n');
    this.rest = parts.pop() ?? '';
    return parts.map((line) => line.replace(/\r$/, '')).filter((line) => line.trim() !== '');
  }
}

// Reads a body to its end, or until `onLine` answers false.
export async function readLines(body: ReadableStream<Uint8Array>, onLine: (line: string) => boolean | void): Promise<void> {
  const reader = body.getReader();
  const lines = new LineBuffer();
  try {
    for (;;) {
      const { value, done } = await reader.read();
      if (done) return;
      for (const line of lines.push(value)) {
        if (onLine(line) === false) return;
      }
    }
  } finally {
    reader.cancel().catch(() => undefined);
  }
}
