// Runs `Orvanta --mcp` under the protocol's own client library on a
// temporary library, as an assistant would start it.
//
//   node check.mjs ORVANTA STARTER_LIBRARY
//
// Prints what failed and exits 1 on the first wrong answer; exits 0 when
// every check passed.
import { createHash } from "node:crypto";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

let Client, StdioClientTransport, McpError;
try {
  ({ Client } = await import("@modelcontextprotocol/sdk/client/index.js"));
  ({ StdioClientTransport } = await import("@modelcontextprotocol/sdk/client/stdio.js"));
  ({ McpError } = await import("@modelcontextprotocol/sdk/types.js"));
} catch (error) {
  console.error(`sdk check: the client library is missing (${error.code ?? error}); run scripts/setup`);
  process.exit(1);
}

const [orvanta, starter] = process.argv.slice(2);
if (!orvanta || !starter) {
  console.error("usage: node check.mjs ORVANTA STARTER_LIBRARY");
  process.exit(2);
}

const catalogue = [
  "list_tasks", "search_tasks", "get_task", "list_projects", "list_structure",
  "preview_archive", "preview_restore", "list_my_delegations", "propose_task",
  "capture_task", "edit_task", "create_project", "set_sequence",
  "set_followups", "claim_task", "release_task", "restore_item",
];
const levels = [
  { flags: ["--read-only"], count: 8 },
  { flags: ["--propose-only"], count: 9 },
  { flags: [], count: 17 },
];
const unknownTool = "Unknown tool. Check the tools available in this mode.";

const root = mkdtempSync(join(tmpdir(), "orvanta-sdk-"));
const folders = {};
for (const name of ["home", "config", "data", "state", "cache", "library"]) {
  folders[name] = join(root, name);
  mkdirSync(folders[name], { recursive: true });
}
// Also after a failure that ends the script by itself.
process.on("exit", () => rmSync(root, { recursive: true, force: true }));
const libraryFile = join(folders.library, "tasks.jsonl");
writeFileSync(libraryFile, readFileSync(starter));

function fail(message) {
  console.error(`sdk check: ${message}`);
  process.exit(1);
}
function check(condition, message) {
  if (!condition) fail(message);
}
function digest() {
  return createHash("sha256").update(readFileSync(libraryFile)).digest("hex");
}
function running(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

// Connects a client named as a known assistant; answers the client, its
// transport and what the server wrote to standard error.
async function connect(flags) {
  const transport = new StdioClientTransport({
    command: orvanta,
    args: ["--mcp", ...flags],
    // The transport passes only a few variables of its own.
    env: {
      PATH: process.env.PATH ?? "/usr/bin:/bin",
      HOME: folders.home,
      XDG_CONFIG_HOME: folders.config,
      XDG_DATA_HOME: folders.data,
      XDG_STATE_HOME: folders.state,
      XDG_CACHE_HOME: folders.cache,
      ZORVIL_DIR: folders.library,
    },
    stderr: "pipe",
  });
  const errors = [];
  transport.stderr?.on("data", (chunk) => errors.push(chunk.toString()));
  const client = new Client({ name: "claude-code", version: "1.2" });
  await client.connect(transport);
  return { client, transport, errors };
}

async function closeAndCheck({ client, transport, errors }, label) {
  const pid = transport.pid;
  await client.close();
  for (let i = 0; i < 100 && pid && running(pid); ++i) {
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  check(pid && !running(pid), `${label}: the server still runs after close`);
  check(errors.join("") === "", `${label}: standard error: ${errors.join("")}`);
}

// A propose, then a read of what it made.
{
  const session = await connect([]);
  const { client } = session;
  const { tools } = await client.listTools();
  check(
    JSON.stringify(tools.map((t) => t.name)) === JSON.stringify(catalogue),
    `tools: ${tools.map((t) => t.name).join(" ")}`,
  );
  const proposed = await client.callTool({
    name: "propose_task",
    arguments: { title: "From the SDK" },
  });
  check(!("isError" in proposed), `propose_task: ${JSON.stringify(proposed)}`);
  const task = proposed.structuredContent?.result;
  check(task?.state === "PROPOSED", `propose_task state: ${JSON.stringify(task)}`);
  check(
    JSON.stringify(task?.proposed_by) ===
      JSON.stringify({ kind: "agent", name: "Claude Code" }),
    `proposed_by: ${JSON.stringify(task?.proposed_by)}`,
  );
  const read = await client.callTool({ name: "get_task", arguments: { id: task.id } });
  check(!read.isError, `get_task: ${JSON.stringify(read)}`);
  check(
    read.structuredContent?.result?.title === "From the SDK",
    `get_task title: ${JSON.stringify(read.structuredContent)}`,
  );
  await closeAndCheck(session, "propose");
}

// Each level offers its tools and refuses the others; refusals leave the
// library as it was.
for (const { flags, count } of levels) {
  const label = flags.join(" ") || "read-write";
  const before = digest();
  const session = await connect(flags);
  const { client } = session;
  const { tools } = await client.listTools();
  const names = tools.map((t) => t.name);
  check(
    JSON.stringify(names) === JSON.stringify(catalogue.slice(0, count)),
    `${label} tools: ${names.join(" ")}`,
  );
  for (const name of catalogue) {
    const offered = names.includes(name);
    let answer;
    try {
      answer = await client.callTool({ name, arguments: {} });
    } catch (error) {
      check(!offered, `${label} ${name}: threw ${error}`);
      check(error instanceof McpError, `${label} ${name}: ${error}`);
      check(error.code === -32602, `${label} ${name}: code ${error.code}`);
      check(error.message.endsWith(unknownTool), `${label} ${name}: ${error.message}`);
      continue;
    }
    check(offered, `${label} ${name}: answered ${JSON.stringify(answer)}`);
    check(Array.isArray(answer.content), `${label} ${name}: ${JSON.stringify(answer)}`);
  }
  await closeAndCheck(session, label);
  check(digest() === before, `${label}: the library changed`);
}

console.log("sdk check: passed");
