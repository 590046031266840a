// What the real-window test reads back: every event heard, in order, and a line on the page for
// each step it took.
window.heard = [];
window.loadedOnce = Math.random();
// When the tab's first document ran its script, on the wall clock, kept across later loads.
if (!sessionStorage.getItem("firstScriptAt")) {
  sessionStorage.setItem(
    "firstScriptAt",
    String(performance.timeOrigin + performance.now()),
  );
}
for (const name of [
  "test-event",
  "second-start",
  "files-dropped",
  "dialog-chosen",
]) {
  window.__TARNWICK__.listen(name, (message) => window.heard.push(message));
}
window.note = (text) => {
  const item = document.createElement("li");
  item.textContent = text;
  document.getElementById("log").append(item);
};
