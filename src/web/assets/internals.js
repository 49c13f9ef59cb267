// Built-in helpers of the other scripts.
//
// The event emitter behind system.on and system.emit. A listener belongs
// to the script file that was loading when it was added (the global
// filename); before a changed file is loaded again, system.off() removes
// that file's listeners, so a reloaded script does not listen twice.
(function () {
    var listeners = {};

    function define(name, fn) {
        Object.defineProperty(system, name, {
            value: fn, writable: true, configurable: true, enumerable: false
        });
    }

    define('on', function (event, fn) {
        if (typeof fn !== 'function') return;
        var list = listeners[event] || (listeners[event] = []);
        list.push({ file: typeof filename === 'string' ? filename : '', fn: fn });
    });

    define('off', function (event, fn) {
        var name;
        if (arguments.length === 0) {
            for (name in listeners) {
                listeners[name] = listeners[name].filter(function (l) {
                    return l.file !== filename;
                });
            }
            return;
        }
        if (!listeners[event]) return;
        listeners[event] = listeners[event].filter(function (l) {
            return fn !== undefined && l.fn !== fn;
        });
    });

    function emit(event) {
        var list = listeners[event];
        if (!list || list.length === 0) return false;
        var args = Array.prototype.slice.call(arguments, 1);
        list = list.slice();
        for (var i = 0; i < list.length; i++) list[i].fn.apply(system, args);
        return true;
    }
    // Whether emit(event) would reach a listener: the exchange asks before
    // it makes an event's object (a call's legs and records), as nearly no
    // event of a busy exchange has one.
    Object.defineProperty(emit, 'listening', {
        value: function (event) {
            var list = listeners[event];
            return !!list && list.length > 0;
        }
    });
    define('emit', emit);
})();

// A handle of one table of the database: the table functions of system
// called as its methods.
function Table(name) {
    if (!(this instanceof Table)) return new Table(name);
    this.name = name;
}
Table.prototype.addRow = function (save) { return system.tableAddRow.call(this, save); };
Table.prototype.removeRow = function (row) { return system.tableRemoveRow.call(this, row); };
Table.prototype.get = function (row, column) { return system.tableGet.call(this, row, column); };
Table.prototype.has = function (row) { return system.tableHas.call(this, row); };
Table.prototype.set = function (row, column, value) { return system.tableSet.call(this, row, column, value); };
Table.prototype.setTemp = function (row, column, value) {
    return system.tableSetTemp.call(this, row, column, value);
};
Table.prototype.count = function () { return system.tableCount.apply(this, arguments); };
Table.prototype.search = function () { return system.tableSearch.apply(this, arguments); };
