// MariaDB and MySQL for the other scripts, over system.MySQLQuery:
//
//   var db = new MySQL({address: '192.0.2.9:3306', database: 'crm',
//                       username: 'pbx', password: '...'});
//   db.query('SELECT name FROM people WHERE phone = ? AND seen > ?',
//            ['+4930123', 5], function (error, rows, columns) { ... });
//
// Every ? of the statement (also one inside a quoted text of it) takes
// the next value as an SQL literal: texts quoted and escaped, numbers as
// they are, null and undefined as NULL, true and false as 1 and 0, a Date
// as 'YYYY-MM-DD HH:MM:SS' in UTC, a Uint8Array as X'...', an array as a
// list of literals; ?? takes a name (a table or column) in backquotes. So
// values never change what the statement does. error is null or {code};
// rows are objects by column name, text and blob columns as text unless
// the connection was made with bytes: true. Connections with the same four
// options are one connection of the exchange, their statements run in
// order.
//
// MySQL.escape(value) and MySQL.format(sql, values) are the same rules
// for statements put together by hand.
function MySQL(options) {
    if (!(this instanceof MySQL)) return new MySQL(options);
    options = options || {};
    this.address = String(options.address || '');
    this.database = String(options.database || '');
    this.username = String(options.username || '');
    this.password = String(options.password || '');
    this.bytes = options.bytes === true;
}

(function () {
    function pad(n) { return (n < 10 ? '0' : '') + n; }

    function hex(bytes) {
        var out = '';
        for (var i = 0; i < bytes.length; i++) out += (bytes[i] < 16 ? '0' : '') + bytes[i].toString(16);
        return out;
    }

    function escape(value) {
        if (value === null || value === undefined) return 'NULL';
        if (typeof value === 'boolean') return value ? '1' : '0';
        if (typeof value === 'number') return isFinite(value) ? String(value) : 'NULL';
        if (value instanceof Date)
            return "'" + value.getUTCFullYear() + '-' + pad(value.getUTCMonth() + 1) + '-' + pad(value.getUTCDate()) +
                   ' ' + pad(value.getUTCHours()) + ':' + pad(value.getUTCMinutes()) + ':' +
                   pad(value.getUTCSeconds()) + "'";
        if (value instanceof Uint8Array) return "X'" + hex(value) + "'";
        if (Object.prototype.toString.call(value) === '[object Array]') return value.map(escape).join(', ');
        return "'" + system.MySQLEncode(String(value)) + "'";
    }

    function escapeName(name) { return '`' + String(name).replace(/`/g, '``') + '`'; }

    function format(sql, values) {
        var list = values || [];
        var next = 0;
        return String(sql).replace(/\?\??/g, function (mark) {
            if (next >= list.length) return mark;
            var value = list[next++];
            return mark === '??' ? escapeName(value) : escape(value);
        });
    }

    // The text of a column's bytes (UTF-8), the bytes themselves when they
    // are no UTF-8.
    function text(bytes) {
        var s = '';
        for (var i = 0; i < bytes.length; i++) s += (bytes[i] < 16 ? '%0' : '%') + bytes[i].toString(16);
        try { return decodeURIComponent(s); } catch (e) { return bytes; }
    }

    function rowsOf(columns, rows, bytes) {
        return rows.map(function (row) {
            var o = {};
            for (var i = 0; i < columns.length; i++) {
                var v = row[i];
                o[columns[i][1]] = v instanceof Uint8Array && !bytes ? text(v) : v;
            }
            return o;
        });
    }

    MySQL.prototype.query = function (sql, values, callback) {
        if (typeof values === 'function') {
            callback = values;
            values = [];
        }
        var bytes = this.bytes;
        system.MySQLQuery({
            address: this.address, database: this.database, username: this.username, password: this.password,
            query: format(sql, values),
            callback: function (code, columns, rows) {
                if (typeof callback !== 'function') return;
                if (code !== 0) return callback({ code: code }, [], []);
                callback(null, rowsOf(columns, rows, bytes), columns.map(function (c) { return c[1]; }));
            }
        });
    };

    MySQL.escape = escape;
    MySQL.escapeName = escapeName;
    MySQL.format = format;
})();
