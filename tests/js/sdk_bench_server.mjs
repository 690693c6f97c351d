// A minimal Streamable HTTP MCP server written with the official TypeScript
// SDK, answering ping and tools/list with the same five tool definitions, for
// local_mcp_bench to compare against. Prints "PORT <n>" once it listens.
// Usage: node sdk_bench_server.mjs TOOLS_JSON_FILE (bench/local_mcp_bench.cpp starts it)
import http from "node:http";
import { readFileSync } from "node:fs";
import { Server } from "@modelcontextprotocol/sdk/server/index.js";
import { StreamableHTTPServerTransport } from "@modelcontextprotocol/sdk/server/streamableHttp.js";
import { ListToolsRequestSchema } from "@modelcontextprotocol/sdk/types.js";

const tools = JSON.parse(readFileSync(process.argv[2], "utf8"));

const httpServer = http.createServer(async (req, res) => {
  // Stateless mode: one server and transport per request, JSON answers only.
  const server = new Server({ name: "sdk-bench", version: "1.0.0" }, { capabilities: { tools: {} } });
  server.setRequestHandler(ListToolsRequestSchema, async () => ({ tools }));
  const transport = new StreamableHTTPServerTransport({ sessionIdGenerator: undefined, enableJsonResponse: true });
  res.on("close", () => {
    transport.close();
    server.close();
  });
  try {
    await server.connect(transport);
    await transport.handleRequest(req, res);
  } catch (e) {
    if (!res.headersSent) res.writeHead(500).end(String(e));
  }
});
httpServer.listen(0, "127.0.0.1", () => {
  process.stdout.write(`PORT ${httpServer.address().port}\n`);
});
process.stdin.on("end", () => process.exit(0));
process.stdin.resume();
