// bench/peers/bridge.ts: the typical bridge, the reference the benchmarks hold the
// program against. It is the same relay written the way most MCP bridges to a
// browser tab are: the official SDK's McpServer over stdio with zod schemas, a `ws`
// WebSocketServer on the loopback for the tab, a Map of pending promises keyed by
// call number, JSON.stringify / JSON.parse for every message, Node Buffers for Base64.
// It speaks the same page messages as quillomere-mcp (hello, call, reply), so the
// benchmark driver runs both with the same native tab.
//
//   node --import tsx bridge.ts --port 0 --root /tmp/x
//
// Logs "listening on 127.0.0.1:<port>" on stderr; open_editor gives the link
// address with "#mcp=<port>.<token>".
import { randomBytes, timingSafeEqual } from "node:crypto";
import { mkdir, readFile, writeFile } from "node:fs/promises";
import { basename, dirname, extname, resolve, sep } from "node:path";

import { McpServer } from "@modelcontextprotocol/sdk/server/mcp.js";
import { StdioServerTransport } from "@modelcontextprotocol/sdk/server/stdio.js";
import { WebSocket, WebSocketServer } from "ws";
import { z } from "zod";

type Pending = { resolve: (v: unknown) => void; reject: (e: Error) => void; timer: NodeJS.Timeout };
type ToolText = { content: { type: "text"; text: string }[]; isError?: boolean };

const callTimeoutMs = 120_000;
const origins = new Set(["https://quillomere.app", "https://www.quillomere.app"]);

function option(name: string, fallback: string): string {
  const at = process.argv.indexOf(name);
  return at >= 0 && at + 1 < process.argv.length ? process.argv[at + 1] : fallback;
}
const roots = process.argv.flatMap((a, i) => (a === "--root" ? [resolve(process.argv[i + 1])] : []));
if (roots.length === 0) roots.push(resolve(process.env.HOME ?? "."));
const token = randomBytes(24).toString("base64url");
let port = Number(option("--port", "47291"));

let page: WebSocket | undefined;
let nextCall = 0;
const pending = new Map<number, Pending>();

function failAll(reason: string): void {
  for (const [id, p] of pending) {
    clearTimeout(p.timer);
    p.reject(new Error(reason));
    pending.delete(id);
  }
}

function callPage(tool: string, args: unknown = {}): Promise<unknown> {
  const ws = page;
  if (!ws || ws.readyState !== WebSocket.OPEN) {
    return Promise.reject(new Error("Quillomere is not connected. Call open_editor, then allow the link in the tab that opens."));
  }
  const id = ++nextCall;
  return new Promise((resolvePromise, reject) => {
    const timer = setTimeout(() => {
      pending.delete(id);
      reject(new Error(`${tool} timed out`));
    }, callTimeoutMs);
    pending.set(id, { resolve: resolvePromise, reject, timer });
    ws.send(JSON.stringify({ id, tool, args }), (err) => {
      if (err) ws.terminate();
    });
  });
}

const wss = new WebSocketServer({
  host: "127.0.0.1",
  port,
  path: "/link",
  verifyClient: ({ origin, req }) => {
    if (!origins.has(origin)) return false;
    const given = Buffer.from(new URL(req.url ?? "", "http://127.0.0.1").searchParams.get("t") ?? "");
    const want = Buffer.from(token);
    return given.length === want.length && timingSafeEqual(given, want);
  },
});

wss.on("connection", (ws) => {
  const old = page;
  page = ws;
  if (old) {
    failAll("another tab took over the link");
    old.close(1000);
  }
  ws.on("message", (data) => {
    let msg: { type?: unknown; info?: unknown; id?: unknown; ok?: unknown; result?: unknown; error?: unknown };
    try {
      msg = JSON.parse(data.toString());
    } catch {
      return;
    }
    if (!msg || typeof msg !== "object") return;
    if (msg.type === "hello") {
      console.error(`[bridge] tab connected ${JSON.stringify(msg.info ?? {})}`);
      return;
    }
    if (typeof msg.id !== "number") return;
    const p = pending.get(msg.id);
    if (!p) return;
    pending.delete(msg.id);
    clearTimeout(p.timer);
    if (msg.ok) p.resolve(msg.result);
    else p.reject(new Error(msg.error ? String(msg.error) : "failed"));
  });
  ws.on("close", () => {
    if (page !== ws) return;
    page = undefined;
    failAll("the Quillomere tab closed the link");
    console.error("[bridge] tab disconnected");
  });
  ws.on("error", () => ws.terminate());
});

function text(value: unknown): ToolText {
  return { content: [{ type: "text", text: typeof value === "string" ? value : JSON.stringify(value) }] };
}
function failure(err: unknown): ToolText {
  return { content: [{ type: "text", text: err instanceof Error ? err.message : String(err) }], isError: true };
}
async function relay(tool: string, args: unknown): Promise<ToolText> {
  try {
    return text(await callPage(tool, args));
  } catch (err) {
    return failure(err);
  }
}
function allowed(path: string): string {
  const abs = resolve(path);
  for (const root of roots) if (abs === root || abs.startsWith(root.endsWith(sep) ? root : root + sep)) return abs;
  throw new Error(`${abs} is outside the allowed folders (${roots.join(", ")})`);
}

const server = new McpServer({ name: "typical-bridge", version: "1.0.0" });
server.server.onerror = (err) => console.error(`[bridge] ${err.message}`);

server.registerTool(
  "open_editor",
  { description: "Open the editor and link it.", inputSchema: {} },
  async () => text(`Open https://quillomere.app/#mcp=${port}.${token} in the browser.`),
);
server.registerTool(
  "list_layers",
  { description: "List the document's layers.", inputSchema: {}, annotations: { readOnlyHint: true } },
  async (args) => relay("listLayers", args),
);
server.registerTool(
  "set_text",
  { description: "Set a text layer's text.", inputSchema: { layer: z.any().optional(), text: z.string().optional() } },
  async (args) => relay("setText", args),
);
server.registerTool(
  "open_document",
  { description: "Open a local file in the editor.", inputSchema: { path: z.string() } },
  async ({ path }) => {
    try {
      const abs = allowed(path);
      const bytes = await readFile(abs);
      return text(await callPage("open", { name: basename(abs), base64: bytes.toString("base64") }));
    } catch (err) {
      return failure(err);
    }
  },
);
server.registerTool(
  "export",
  {
    description: "Export the document into a file.",
    inputSchema: { path: z.string(), format: z.string().optional(), quality: z.number().optional() },
    annotations: { destructiveHint: true },
  },
  async ({ path, format, quality }) => {
    try {
      const abs = allowed(path);
      let fmt = (format || extname(abs).slice(1) || "png").toLowerCase();
      if (fmt === "jpeg") fmt = "jpg";
      if (!["png", "jpg", "webp", "psd"].includes(fmt)) throw new Error("format must be png, jpg, webp or psd");
      const reply = (await callPage("export", quality === undefined ? { format: fmt } : { format: fmt, quality })) as {
        base64?: string;
        width?: unknown;
        height?: unknown;
      };
      const bytes = Buffer.from(reply?.base64 ?? "", "base64");
      await mkdir(dirname(abs), { recursive: true });
      await writeFile(abs, bytes);
      return text(JSON.stringify({ saved: abs, bytes: bytes.length, format: fmt, width: reply?.width, height: reply?.height }, null, 1));
    } catch (err) {
      return failure(err);
    }
  },
);

wss.on("listening", async () => {
  const address = wss.address();
  if (typeof address === "object" && address) port = address.port;
  console.error(`[bridge] listening on 127.0.0.1:${port} for ${[...origins].join(", ")}`);
  const transport = new StdioServerTransport();
  transport.onclose = () => process.exit(0);
  process.stdin.on("end", () => process.exit(0));
  await server.connect(transport);
});
