const shell = window.mokurenShell;
const invoke = (cmd, args = {}) => shell.invoke(cmd, args);
const listen = (event, cb) => shell.listen(event, cb);

async function refresh() {
  const status = document.getElementById("status");
  try {
    const snapshot = await invoke("get_runtime_snapshot");
    status.textContent = `承認待ち ${snapshot.pending_drafts.length} 件`;
  } catch (err) {
    status.textContent = `状態取得失敗: ${err}`;
  }
}

listen("state-updated", () => refresh());
refresh();
