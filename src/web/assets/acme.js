// Certificates for the exchange's host names from an ACME authority
// (RFC 8555), answered over HTTP-01. The exchange calls
//   system.acme({operation: 'create' | 'refresh' | 'delete', names: [name]})
// when a domain or the system's host name comes (create), every night and
// after a start (refresh) and when one goes (delete), and
//   system.acme({operation: 'challenge', token: '/.well-known/acme-challenge/<token>'})
// when the authority fetches a challenge: the answer is the key
// authorization of a token we asked for, '' for any other.
//
// The settings:
//   acme_url      the authority's directory; empty: no certificates at all
//   acme_private  the account key, made here on first use (kept encrypted)
//   acme_account  an e-mail address the authority may write to (optional)
// A certificate comes with a key of its own, made for each order, and is
// stored with it in the certificates table (type "domain"), from where the
// exchange serves it for the name at once. One is ordered when a name has
// none or when the one it has ends within renewDays.
//
// Everything of ours lives in the one global Acme.
var Acme = (function () {
    var renewDays = 30;
    var keyBits = 2048;
    var challengePrefix = '/.well-known/acme-challenge/';
    // Polls of an authorization or order: how often and how far apart
    // (an authority's Retry-After wins, within reason).
    var pollLimit = 40;
    var pollMs = 1500;
    // An order that has not ended after this long is taken for lost (an
    // answer the web client never brought) and may start again.
    var jobMs = 10 * 60 * 1000;
    // The authority answers a stale or reused nonce with badNonce and a
    // fresh one; the request is then signed again.
    var nonceRetries = 3;

    // Orders under way by name, and the key authorizations by token.
    var jobs = {};
    var challenges = {};

    // ---- logging (the ACME category, also in the name's domain log) ----

    function log(level, name, text) {
        console.trace('ACME', level, name || '', 'ACME: ' + text);
    }

    // ---- bytes and texts ----

    var b64 = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_';

    // base64url without padding (RFC 7515) of a Uint8Array or of an array
    // of byte values.
    function base64url(bytes) {
        var out = '';
        for (var i = 0; i < bytes.length; i += 3) {
            var n = bytes[i] << 16 | (i + 1 < bytes.length ? bytes[i + 1] << 8 : 0) |
                    (i + 2 < bytes.length ? bytes[i + 2] : 0);
            out += b64.charAt(n >> 18 & 63) + b64.charAt(n >> 12 & 63);
            if (i + 1 < bytes.length) out += b64.charAt(n >> 6 & 63);
            if (i + 2 < bytes.length) out += b64.charAt(n & 63);
        }
        return out;
    }

    // The UTF-8 bytes of a text.
    function utf8(text) {
        var s = unescape(encodeURIComponent(text));
        var out = [];
        for (var i = 0; i < s.length; i++) out.push(s.charCodeAt(i));
        return out;
    }

    function sha256(text) {
        var h = { id: system.cryptoSha256Construct() };
        system.cryptoSha256Update.call(h, text);
        var digest = system.cryptoSha256Digest.call(h, '');
        system.cryptoSha256Destruct(h.id);
        return digest;
    }

    function header(headers, name) {
        name = name.toLowerCase();
        for (var i = 0; i < headers.length; i++)
            if (String(headers[i].name).toLowerCase() === name) return String(headers[i].value);
        return '';
    }

    function parse(text) {
        try { return JSON.parse(text); } catch (e) { return null; }
    }

    // ---- the account key and the signed requests (JWS, RS256) ----

    // The account key: the stored one, or a new one that is stored.
    function accountKey() {
        var key = system.setting('acme_private');
        if (key) return key;
        key = system.generateKey(keyBits);
        if (key) system.setting('acme_private', key);
        return key;
    }

    // The public half as a JWK, members in the order of RFC 7638 so that
    // its text is also what the thumbprint hashes.
    function jwk(key) {
        var parts = system.parseKey(key);
        return { e: base64url(parts.e), kty: 'RSA', n: base64url(parts.n) };
    }

    function thumbprint(key) {
        return base64url(sha256(JSON.stringify(jwk(key))));
    }

    function sign(key, text) {
        var signer = system.createSign('rsa-sha256');
        signer.update(text);
        return base64url(signer.sign(key, ''));
    }

    // The body of a request to url: the payload object signed with the
    // account key, under the account's URL (kid) once we have it and under
    // the key itself (jwk) before. A payload of null is a POST-as-GET.
    function jws(job, url, payload) {
        var protect = { alg: 'RS256', nonce: job.nonce, url: url };
        if (job.kid) protect.kid = job.kid;
        else protect.jwk = jwk(job.accountKey);
        var head = base64url(utf8(JSON.stringify(protect)));
        var body = payload === null ? '' : base64url(utf8(JSON.stringify(payload)));
        return JSON.stringify({ protected: head, payload: body, signature: sign(job.accountKey, head + '.' + body) });
    }

    // ---- HTTP ----

    function request(method, url, body, accept, done) {
        var headers = [];
        if (body) headers.push({ name: 'Content-Type', value: 'application/jose+json' });
        if (accept) headers.push({ name: 'Accept', value: accept });
        system.http({ url: url, method: method, body: body || '', header: headers, callback: done });
    }

    // A fresh nonce for the job, then go().
    function newNonce(job, go) {
        request('HEAD', job.directory.newNonce, '', '', function (code, body, headers) {
            if (!alive(job)) return;
            job.nonce = header(headers, 'Replay-Nonce');
            if (!job.nonce) return fail(job, 'no nonce from ' + job.directory.newNonce + ' (' + code + ')');
            go();
        });
    }

    // A signed POST; done(code, answer object or text, headers) once the
    // authority took the nonce.
    function post(job, url, payload, done, accept) {
        function send(tries) {
            request('POST', url, jws(job, url, payload), accept, function (code, body, headers) {
                if (!alive(job)) return;
                var nonce = header(headers, 'Replay-Nonce');
                if (nonce) job.nonce = nonce;
                var answer = accept ? body : parse(body);
                var problem = !accept || code >= 400 ? parse(body) : null;
                if (code === 400 && problem && problem.type === 'urn:ietf:params:acme:error:badNonce' &&
                    tries < nonceRetries && nonce)
                    return send(tries + 1);
                if (code >= 400)
                    return fail(job, url + ' answered ' + code + (problem && problem.detail ? ': ' + problem.detail : ''));
                done(code, answer, headers);
            });
        }
        if (job.nonce) send(0);
        else newNonce(job, function () { send(0); });
    }

    // ---- one order ----

    function alive(job) { return jobs[job.name] === job; }

    function finish(job) {
        if (!alive(job)) return;
        delete jobs[job.name];
        for (var token in challenges)
            if (challenges[token].name === job.name) delete challenges[token];
    }

    function fail(job, why) {
        log(3, job.name, 'no certificate for ' + job.name + ': ' + why);
        finish(job);
    }

    // The delay before the next poll: the authority's Retry-After (seconds)
    // when it gives one, else ours.
    function pollDelay(headers) {
        var after = parseInt(header(headers, 'Retry-After'), 10);
        return after > 0 && after < 60 ? after * 1000 : pollMs;
    }

    function start(name) {
        var job = { name: name, started: Date.now(), directoryUrl: system.setting('acme_url') };
        jobs[name] = job;
        log(5, name, 'ordering a certificate for ' + name + ' from ' + job.directoryUrl);
        request('GET', job.directoryUrl, '', '', function (code, body) {
            if (!alive(job)) return;
            var directory = parse(body);
            if (code !== 200 || !directory || !directory.newNonce || !directory.newAccount || !directory.newOrder)
                return fail(job, 'no directory at ' + job.directoryUrl + ' (' + code + ')');
            job.directory = directory;
            register(job);
        });
    }

    // newAccount answers the account of a known key again (200) or makes
    // one (201); either way its URL is the kid of every later request.
    function register(job) {
        job.accountKey = accountKey();
        if (!job.accountKey) return fail(job, 'no account key could be made');
        var account = { termsOfServiceAgreed: true };
        var contact = system.setting('acme_account');
        if (contact) account.contact = [contact.indexOf(':') > 0 ? contact : 'mailto:' + contact];
        post(job, job.directory.newAccount, account, function (code, answer, headers) {
            job.kid = header(headers, 'Location');
            if (!job.kid) return fail(job, 'the account has no URL');
            order(job);
        });
    }

    function order(job) {
        post(job, job.directory.newOrder, { identifiers: [{ type: 'dns', value: job.name }] },
            function (code, answer, headers) {
                if (!answer || !answer.finalize || !answer.authorizations)
                    return fail(job, 'the order answer lacks its finalize or authorizations');
                job.order = header(headers, 'Location');
                job.finalize = answer.finalize;
                job.authorizations = answer.authorizations.slice();
                authorize(job, 0);
            });
    }

    // Each authorization in turn: answer its HTTP-01 challenge, unless it
    // is already valid (the authority may reuse one of an earlier order).
    function authorize(job, i) {
        if (i >= job.authorizations.length) return awaitOrder(job, 0);
        post(job, job.authorizations[i], null, function (code, authz) {
            if (authz && authz.status === 'valid') return authorize(job, i + 1);
            var challenge = null;
            var list = (authz && authz.challenges) || [];
            for (var c = 0; c < list.length; c++)
                if (list[c].type === 'http-01') challenge = list[c];
            if (!challenge || !challenge.token || !challenge.url)
                return fail(job, 'the authority offers no HTTP-01 challenge');
            challenges[challenge.token] = { name: job.name, answer: challenge.token + '.' + thumbprint(job.accountKey) };
            post(job, challenge.url, {}, function () {
                awaitAuthorization(job, i, 0);
            });
        });
    }

    function awaitAuthorization(job, i, polls) {
        post(job, job.authorizations[i], null, function (code, authz, headers) {
            var status = authz && authz.status;
            if (status === 'valid') return authorize(job, i + 1);
            if (status !== 'pending' && status !== 'processing')
                return fail(job, 'the authorization is ' + status + problemOf(authz));
            if (polls >= pollLimit) return fail(job, 'the authorization stays ' + status);
            system.setTimeout(function () { if (alive(job)) awaitAuthorization(job, i, polls + 1); },
                              pollDelay(headers));
        });
    }

    // The challenge's error, as the authority words it.
    function problemOf(authz) {
        var list = (authz && authz.challenges) || [];
        for (var c = 0; c < list.length; c++)
            if (list[c].error && list[c].error.detail) return ': ' + list[c].error.detail;
        return '';
    }

    // The order moves from pending to ready (every name proven), then,
    // once finalized, through processing to valid with the certificate's
    // URL.
    function awaitOrder(job, polls) {
        post(job, job.order, null, function (code, answer, headers) {
            var status = answer && answer.status;
            if (status === 'ready' && !job.csrSent) return finalize(job);
            if (status === 'valid' && answer.certificate) return download(job, answer.certificate);
            if (status !== 'pending' && status !== 'ready' && status !== 'processing')
                return fail(job, 'the order is ' + status);
            if (polls >= pollLimit) return fail(job, 'the order stays ' + status);
            system.setTimeout(function () { if (alive(job)) awaitOrder(job, polls + 1); }, pollDelay(headers));
        });
    }

    function finalize(job) {
        job.certificateKey = system.generateKey(keyBits);
        var csr = system.generateCsr([job.name], {}, job.certificateKey);
        if (!csr || csr.length === 0) return fail(job, 'no certificate request could be made');
        job.csrSent = true;
        post(job, job.finalize, { csr: base64url(csr) }, function () { awaitOrder(job, 0); });
    }

    function download(job, url) {
        post(job, url, null, function (code, chain) {
            if (!system.importCertificate(chain, job.certificateKey, 'domain'))
                return fail(job, 'the certificate does not fit its key');
            var days = Math.floor(system.certificateValidity(job.name) / 86400);
            log(4, job.name, 'certificate for ' + job.name + ' stored, valid for ' + days + ' days');
            finish(job);
        }, 'application/pem-certificate-chain');
    }

    // ---- which names are asked for ----

    // A name an authority can certify as a DNS identifier: at least two
    // labels, no address.
    function isHostName(name) {
        return /^[a-z0-9]([a-z0-9-]*[a-z0-9])?(\.[a-z0-9]([a-z0-9-]*[a-z0-9])?)+$/.test(name) &&
               !/^[0-9.]+$/.test(name);
    }

    // Let's Encrypt, our default authority, refuses names that no public
    // DNS holds; asking would only count failures against the account.
    function publicAuthority(url) {
        return /^https:\/\/[^\/]*\.letsencrypt\.org(:[0-9]+)?\//.test(url);
    }
    var reserved = /(^|\.)(test|example|invalid|localhost|local|internal|home\.arpa|example\.(com|net|org))$/;

    function wanted(name, url) {
        if (!isHostName(name)) return false;
        return !(publicAuthority(url) && reserved.test(name));
    }

    // Whether the name's certificate ends within renewDays (or it has none).
    function due(name) {
        return system.certificateValidity(name) < renewDays * 86400;
    }

    // ---- the operations ----

    function obtain(name) {
        var url = system.setting('acme_url');
        if (!url) return;
        if (!wanted(name, url)) {
            log(7, name, 'no certificate is asked for ' + name);
            return;
        }
        var job = jobs[name];
        if (job && Date.now() - job.started < jobMs) return;
        if (!due(name)) return;
        start(name);
    }

    // The certificates of the name that the table holds (type "domain")
    // go, with an order that is under way.
    function drop(name) {
        if (!system.setting('acme_url')) return;
        if (jobs[name]) finish(jobs[name]);
        var list = parse(system.restApi({ method: 'GET', path: '/rest/system/certs', args: 'type=domain' })) || [];
        for (var i = 0; i < list.length; i++) {
            if (list[i].subject !== name) continue;
            system.restApi({ method: 'DELETE', path: '/rest/system/certs', args: 'id=' + list[i].id });
            log(5, name, 'certificate for ' + name + ' removed');
        }
    }

    function challenge(token) {
        token = String(token || '');
        if (token.indexOf(challengePrefix) === 0) token = token.substring(challengePrefix.length);
        var entry = challenges.hasOwnProperty(token) ? challenges[token] : null;
        return entry ? entry.answer : '';
    }

    function handle(request) {
        if (!request || typeof request !== 'object') return '';
        if (request.operation === 'challenge') return challenge(request.token);
        var names = request.names || [];
        for (var i = 0; i < names.length; i++) {
            var name = typeof names[i] === 'string' ? names[i].toLowerCase() : '';
            if (!name) continue;
            if (request.operation === 'delete') drop(name);
            else if (request.operation === 'create' || request.operation === 'refresh') obtain(name);
        }
        return '';
    }

    return { handle: handle };
})();

system.acme = function (request) { return Acme.handle(request); };
