// Sorting of the report's tables by any column: a convenience, the tables
// read the same without it. When it has run without error it says so on
// the page's root element (data-script="ran"), and when the page has loaded,
// the time that took (data-loaded-ms).
(function () {
  "use strict";
  function key(cell) {
    var text = (cell.getAttribute("data-sort") || cell.textContent).trim();
    if (text === "inf") { return Infinity; }
    if (text === "-inf") { return -Infinity; }
    var number = Number(text);
    return text !== "" && !isNaN(number) ? number : text.toLowerCase();
  }
  function compare(a, b) {
    var numeric = typeof a === "number", otherNumeric = typeof b === "number";
    if (numeric && otherNumeric) { return a < b ? -1 : a > b ? 1 : 0; }
    if (numeric !== otherNumeric) { return numeric ? -1 : 1; }
    if (a === "" || b === "") { return a === b ? 0 : a === "" ? 1 : -1; }
    return a < b ? -1 : a > b ? 1 : 0;
  }
  function sortBy(table, column, header) {
    var body = table.tBodies[0];
    var ascending = header.getAttribute("aria-sort") !== "ascending";
    var rows = Array.prototype.slice.call(body.rows).map(function (row, place) {
      return { row: row, key: key(row.cells[column]), place: place };
    });
    rows.sort(function (a, b) {
      return (ascending ? compare(a.key, b.key) : compare(b.key, a.key)) || a.place - b.place;
    });
    rows.forEach(function (entry) { body.appendChild(entry.row); });
    Array.prototype.forEach.call(table.tHead.rows[0].cells, function (cell) {
      cell.removeAttribute("aria-sort");
    });
    header.setAttribute("aria-sort", ascending ? "ascending" : "descending");
  }
  Array.prototype.forEach.call(document.querySelectorAll("table.sortable"), function (table) {
    Array.prototype.forEach.call(table.tHead.rows[0].cells, function (header, column) {
      var button = document.createElement("button");
      button.type = "button";
      while (header.firstChild) { button.appendChild(header.firstChild); }
      button.title = "sort by this column";
      header.appendChild(button);
      button.addEventListener("click", function () { sortBy(table, column, header); });
    });
  });
  var root = document.documentElement;
  root.setAttribute("data-script", "ran");
  window.addEventListener("load", function () {
    root.setAttribute("data-loaded-ms", String(Math.round(performance.now())));
  });
}());
