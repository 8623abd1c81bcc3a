// The floor view: asks the station for floor.json every second and shows it.
// Every text from a record goes in as text, never as markup.
"use strict";

function element(tag, text, className) {
    const e = document.createElement(tag);
    if (text !== undefined)
        e.textContent = text;
    if (className)
        e.className = className;
    return e;
}

function row(cells, header) {
    const tr = element("tr");
    for (const cell of cells)
        tr.appendChild(typeof cell === "string" ? element(header ? "th" : "td", cell) : cell);
    return tr;
}

function showTodo(todo) {
    const box = document.getElementById("todo");
    const list = document.getElementById("todo-list");
    list.replaceChildren();
    box.className = todo.length ? "" : "none";
    box.querySelector("h2").textContent =
        todo.length ? "Needs a person: " + todo.length : "Needs a person: nothing";
    if (!todo.length)
        return;
    const table = element("table");
    table.appendChild(row(["NET ID", "NODE ID", "Result", "Since", "Station", "Unit", "Record"], true));
    for (const r of todo)
        table.appendChild(row([r.net_id, r.node_id, r.result, r.started, r.station, r.unit_id,
                               String(r.id)]));
    list.appendChild(table);
}

function showStation(s) {
    const box = element("div", undefined, "station");
    box.appendChild(element("h2", s.station));
    const yieldText = s.yield_percent === null ? "-" : s.yield_percent.toFixed(1) + "%";
    box.appendChild(element("div", "Today: " + s.modules + " modules, " + s.ok + " ok, yield " +
                                   yieldText + "; last hour: " + s.last_hour + " modules",
                            "figures"));
    const table = element("table");
    table.appendChild(row(["Time", "NODE ID", "Result", "Unit"], true));
    for (const r of s.last) {
        const result = element("td", r.result, r.result === "ok" ? "result-ok" : "result-other");
        table.appendChild(row([r.time, r.node_id, result, r.unit_id]));
    }
    box.appendChild(table);
    return box;
}

function show(floor) {
    document.getElementById("ledger").textContent = floor.ledger + ", " + floor.day;
    const status = document.getElementById("status");
    status.textContent = "As of " + floor.generated_at;
    status.className = "";
    showTodo(floor.todo);
    const stations = document.getElementById("stations");
    stations.replaceChildren(...floor.stations.map(showStation));
}

async function refresh() {
    try {
        const answer = await fetch("floor.json", {cache: "no-store"});
        if (!answer.ok)
            throw new Error("status " + answer.status);
        show(await answer.json());
    } catch (error) {
        const status = document.getElementById("status");
        status.textContent = "No answer from the station (" + error.message + "); trying again …";
        status.className = "stale";
    }
    setTimeout(refresh, 1000);
}

refresh();
