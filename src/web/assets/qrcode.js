// QR codes: system.qrcode(text, size) answers a PNG image (Uint8Array) of
// the text as a QR code, about size pixels wide. The welcome mail shows one
// for the mobile apps: the app scans it and finds the exchange's address,
// the user and the password digest in it.
//
// The symbol is the standard one (ISO/IEC 18004): the text's UTF-8 bytes in
// byte mode (after the UTF-8 designator when they go beyond ASCII), error
// correction level M, the smallest version (1 to 40) that
// holds them, the mask with the lowest penalty, a quiet zone of four
// modules. Everything of ours lives in the one global QrCode.
var QrCode = (function () {
    // Per version (index 1..40), level M: error-correction codewords per
    // block and the number of blocks.
    var eccPerBlock = [0,
        10, 16, 26, 18, 24, 16, 18, 22, 22, 26, 30, 22, 22, 24, 24, 28, 28, 26, 26, 26,
        26, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28];
    var blockCount = [0,
        1, 1, 1, 2, 2, 4, 4, 4, 5, 5, 5, 8, 9, 9, 10, 10, 11, 13, 14, 16,
        17, 17, 18, 20, 21, 23, 25, 26, 28, 29, 31, 33, 35, 37, 38, 40, 43, 45, 47, 49];
    // The format bits of level M are 00.
    var levelBits = 0;

    // The modules of a version that carry data and error correction.
    function rawModules(version) {
        var n = (16 * version + 128) * version + 64;
        if (version >= 2) {
            var align = Math.floor(version / 7) + 2;
            n -= (25 * align - 10) * align - 55;
            if (version >= 7) n -= 36;
        }
        return n;
    }
    function dataCodewords(version) {
        return Math.floor(rawModules(version) / 8) - eccPerBlock[version] * blockCount[version];
    }

    // The text's UTF-8 bytes (a text that is no valid UTF-16 is taken
    // character by character).
    function bytesOf(text) {
        var s;
        try { s = unescape(encodeURIComponent(text)); } catch (e) { s = text; }
        var out = [];
        for (var i = 0; i < s.length; i++) out.push(s.charCodeAt(i) & 0xff);
        return out;
    }

    // Bytes beyond ASCII are said to be UTF-8 (ECI 26) first, so that
    // readers do not guess another character set.
    function needsEci(bytes) {
        return bytes.some(function (b) { return b >= 0x80; });
    }

    // Byte mode: mode 0100, the count (8 bits up to version 9, else 16),
    // the bytes, a terminator, then the pad codewords.
    function encode(bytes, version) {
        var bits = [];
        function put(value, length) {
            for (var i = length - 1; i >= 0; i--) bits.push((value >>> i) & 1);
        }
        if (needsEci(bytes)) {
            put(7, 4);
            put(26, 8);
        }
        put(4, 4);
        put(bytes.length, version <= 9 ? 8 : 16);
        bytes.forEach(function (b) { put(b, 8); });
        var capacity = dataCodewords(version) * 8;
        put(0, Math.min(4, capacity - bits.length));
        put(0, (8 - bits.length % 8) % 8);
        var words = [];
        for (var i = 0; i < bits.length; i += 8) {
            var w = 0;
            for (var j = 0; j < 8; j++) w = (w << 1) | bits[i + j];
            words.push(w);
        }
        for (var pad = 0xEC; words.length < capacity / 8; pad ^= 0xEC ^ 0x11) words.push(pad);
        return words;
    }

    function versionFor(bytes) {
        var eci = needsEci(bytes) ? 12 : 0;
        for (var v = 1; v <= 40; v++)
            if (eci + 4 + (v <= 9 ? 8 : 16) + 8 * bytes.length <= dataCodewords(v) * 8) return v;
        return 0;
    }

    // Reed-Solomon over GF(256) with the polynomial x^8+x^4+x^3+x^2+1.
    function multiply(x, y) {
        var z = 0;
        for (var i = 7; i >= 0; i--) {
            z = (z << 1) ^ ((z >>> 7) * 0x11D);
            z ^= ((y >>> i) & 1) * x;
        }
        return z;
    }
    function generator(degree) {
        var g = [];
        for (var i = 0; i < degree - 1; i++) g.push(0);
        g.push(1);
        var root = 1;
        for (i = 0; i < degree; i++) {
            for (var j = 0; j < g.length; j++) {
                g[j] = multiply(g[j], root);
                if (j + 1 < g.length) g[j] ^= g[j + 1];
            }
            root = multiply(root, 0x02);
        }
        return g;
    }
    function remainder(data, g) {
        var r = g.map(function () { return 0; });
        data.forEach(function (b) {
            var factor = b ^ r.shift();
            r.push(0);
            for (var i = 0; i < r.length; i++) r[i] ^= multiply(g[i], factor);
        });
        return r;
    }

    // The codewords in the order they are placed: data blocks interleaved,
    // then their error correction interleaved.
    function codewords(data, version) {
        var blocks = blockCount[version], ecc = eccPerBlock[version];
        var total = Math.floor(rawModules(version) / 8);
        var shortLength = Math.floor(total / blocks) - ecc;
        var longBlocks = total % blocks;
        var g = generator(ecc);
        var dataBlocks = [], eccBlocks = [];
        for (var i = 0, k = 0; i < blocks; i++) {
            var length = shortLength + (i >= blocks - longBlocks ? 1 : 0);
            var block = data.slice(k, k + length);
            k += length;
            dataBlocks.push(block);
            eccBlocks.push(remainder(block, g));
        }
        var out = [];
        for (i = 0; i <= shortLength; i++)
            dataBlocks.forEach(function (b) { if (i < b.length) out.push(b[i]); });
        for (i = 0; i < ecc; i++)
            eccBlocks.forEach(function (b) { out.push(b[i]); });
        return out;
    }

    function alignmentPositions(version, size) {
        if (version === 1) return [];
        var count = Math.floor(version / 7) + 2;
        var step = version === 32 ? 26 : Math.ceil((version * 4 + 4) / (count * 2 - 2)) * 2;
        var out = [6];
        for (var pos = size - 7; out.length < count; pos -= step) out.splice(1, 0, pos);
        return out;
    }

    // The symbol: modules (true dark) and which of them are function
    // patterns, which the data and the masks leave alone.
    function Symbol(version) {
        this.version = version;
        this.size = version * 4 + 17;
        this.dark = [];
        this.fixed = [];
        for (var i = 0; i < this.size; i++) {
            this.dark.push([]);
            this.fixed.push([]);
            for (var j = 0; j < this.size; j++) { this.dark[i].push(false); this.fixed[i].push(false); }
        }
    }
    Symbol.prototype.set = function (x, y, dark) {
        this.dark[y][x] = dark;
        this.fixed[y][x] = true;
    };
    Symbol.prototype.finder = function (cx, cy) {
        for (var dy = -4; dy <= 4; dy++)
            for (var dx = -4; dx <= 4; dx++) {
                var x = cx + dx, y = cy + dy;
                if (x < 0 || y < 0 || x >= this.size || y >= this.size) continue;
                var d = Math.max(Math.abs(dx), Math.abs(dy));
                this.set(x, y, d !== 2 && d !== 4);
            }
    };
    Symbol.prototype.alignment = function (cx, cy) {
        for (var dy = -2; dy <= 2; dy++)
            for (var dx = -2; dx <= 2; dx++)
                this.set(cx + dx, cy + dy, Math.max(Math.abs(dx), Math.abs(dy)) !== 1);
    };
    Symbol.prototype.patterns = function () {
        var size = this.size, i;
        for (i = 0; i < size; i++) {
            this.set(6, i, i % 2 === 0);
            this.set(i, 6, i % 2 === 0);
        }
        this.finder(3, 3);
        this.finder(size - 4, 3);
        this.finder(3, size - 4);
        var at = alignmentPositions(this.version, size);
        for (i = 0; i < at.length; i++)
            for (var j = 0; j < at.length; j++) {
                // Not where the finders stand.
                if ((i === 0 && j === 0) || (i === 0 && j === at.length - 1) || (i === at.length - 1 && j === 0))
                    continue;
                this.alignment(at[i], at[j]);
            }
        this.format(0);
        this.versionBits();
    };
    // Format information: level and mask with their BCH(15,5) code, twice.
    Symbol.prototype.format = function (mask) {
        var data = (levelBits << 3) | mask, rem = data;
        for (var i = 0; i < 10; i++) rem = (rem << 1) ^ ((rem >>> 9) * 0x537);
        var bits = ((data << 10) | rem) ^ 0x5412;
        var size = this.size;
        function bit(n) { return ((bits >>> n) & 1) !== 0; }
        for (i = 0; i <= 5; i++) this.set(8, i, bit(i));
        this.set(8, 7, bit(6));
        this.set(8, 8, bit(7));
        this.set(7, 8, bit(8));
        for (i = 9; i < 15; i++) this.set(14 - i, 8, bit(i));
        for (i = 0; i < 8; i++) this.set(size - 1 - i, 8, bit(i));
        for (i = 8; i < 15; i++) this.set(8, size - 15 + i, bit(i));
        this.set(8, size - 8, true);
    };
    // Version information from version 7 on: BCH(18,6), twice.
    Symbol.prototype.versionBits = function () {
        if (this.version < 7) return;
        var rem = this.version;
        for (var i = 0; i < 12; i++) rem = (rem << 1) ^ ((rem >>> 11) * 0x1F25);
        var bits = (this.version << 12) | rem;
        for (i = 0; i < 18; i++) {
            var dark = ((bits >>> i) & 1) !== 0;
            var a = this.size - 11 + i % 3, b = Math.floor(i / 3);
            this.set(a, b, dark);
            this.set(b, a, dark);
        }
    };
    // The codewords in the two-module columns, right to left, upwards and
    // downwards in turn, around the function patterns.
    Symbol.prototype.place = function (words) {
        var size = this.size, n = 0;
        for (var right = size - 1; right >= 1; right -= 2) {
            if (right === 6) right = 5;
            for (var v = 0; v < size; v++)
                for (var j = 0; j < 2; j++) {
                    var x = right - j;
                    var upward = ((right + 1) & 2) === 0;
                    var y = upward ? size - 1 - v : v;
                    if (this.fixed[y][x] || n >= words.length * 8) continue;
                    this.dark[y][x] = ((words[n >>> 3] >>> (7 - (n & 7))) & 1) !== 0;
                    n++;
                }
        }
    };
    var masks = [
        function (x, y) { return (x + y) % 2 === 0; },
        function (x, y) { return y % 2 === 0; },
        function (x) { return x % 3 === 0; },
        function (x, y) { return (x + y) % 3 === 0; },
        function (x, y) { return (Math.floor(x / 3) + Math.floor(y / 2)) % 2 === 0; },
        function (x, y) { return x * y % 2 + x * y % 3 === 0; },
        function (x, y) { return (x * y % 2 + x * y % 3) % 2 === 0; },
        function (x, y) { return ((x + y) % 2 + x * y % 3) % 2 === 0; }
    ];
    Symbol.prototype.mask = function (m) {
        for (var y = 0; y < this.size; y++)
            for (var x = 0; x < this.size; x++)
                if (!this.fixed[y][x] && masks[m](x, y)) this.dark[y][x] = !this.dark[y][x];
    };
    // The penalty of the standard's four rules: runs of five or more,
    // 2x2 blocks, finder-like runs and the balance of dark and light.
    Symbol.prototype.penalty = function () {
        var size = this.size, dark = this.dark, score = 0, x, y, count = 0;
        function line(get) {
            var run = 0, last = null, text = '';
            for (var i = 0; i < size; i++) {
                var d = get(i);
                text += d ? '1' : '0';
                if (d === last) run++;
                else { if (run >= 5) score += run - 2; run = 1; last = d; }
            }
            if (run >= 5) score += run - 2;
            score += 40 * (text.split('1011101' + '0000').length - 1 + text.split('0000' + '1011101').length - 1);
        }
        for (y = 0; y < size; y++) line(function (i) { return dark[y][i]; });
        for (x = 0; x < size; x++) line(function (i) { return dark[i][x]; });
        for (y = 0; y + 1 < size; y++)
            for (x = 0; x + 1 < size; x++) {
                var d = dark[y][x];
                if (d === dark[y][x + 1] && d === dark[y + 1][x] && d === dark[y + 1][x + 1]) score += 3;
            }
        for (y = 0; y < size; y++) for (x = 0; x < size; x++) if (dark[y][x]) count++;
        var total = size * size;
        score += 10 * (Math.ceil(Math.abs(count * 20 - total * 10) / total) - 1);
        return score;
    };

    function symbolFor(text) {
        var bytes = bytesOf(String(text));
        var version = versionFor(bytes);
        if (!version) return null;
        var words = codewords(encode(bytes, version), version);
        var best = null, bestScore = 0;
        for (var m = 0; m < 8; m++) {
            var s = new Symbol(version);
            s.patterns();
            s.place(words);
            s.mask(m);
            s.format(m);
            var score = s.penalty();
            if (!best || score < bestScore) { best = s; bestScore = score; }
        }
        return best;
    }

    // The PNG: black modules on white, as many pixels a module as the
    // size allows (at least two), with the quiet zone.
    function png(text, size) {
        var s = symbolFor(text);
        if (!s) return '';
        var modules = s.size + 8;
        var scale = Math.max(2, Math.floor((typeof size === 'number' ? size : 128) / modules));
        var image = { id: system.pngCreate() };
        try {
            system.pngSize.call(image, modules * scale, modules * scale);
            system.pngFill.call(image, 0, 0, modules * scale, modules * scale, system.pngColor(255));
            var black = system.pngColor(0);
            for (var y = 0; y < s.size; y++)
                for (var x = 0; x < s.size; x++) {
                    if (!s.dark[y][x]) continue;
                    var run = 1;
                    while (x + run < s.size && s.dark[y][x + run]) run++;
                    system.pngFill.call(image, (x + 4) * scale, (y + 4) * scale, run * scale, scale, black);
                    x += run - 1;
                }
            return system.pngSerialize.call(image);
        } finally {
            system.pngDestruct(image.id);
        }
    }

    return { png: png, symbol: symbolFor };
})();

system.qrcode = function (text, size) { return QrCode.png(text, size); };
