// The agent-group figures of a user: GET /rest/user/<user>/acdinfo waits
// for system.getAcdInfo({id, user, domain, data}), which answers the
// request through system.restApiCallback(id, json) with
//   {"groups": [{"display", "name"}, ...], "statistics": {...} or null}
// groups: the agent groups the user is logged in to or manages;
// statistics: today's figures of the groups that the query names
// (acd=80,81), else of all of them, as the wallboard gives them.
//
// Everything of ours lives in the one global Stats.
var Stats = (function () {
    function parse(text) {
        try { return JSON.parse(text); } catch (e) { return null; }
    }

    function decode(text) {
        try { return decodeURIComponent(text.replace(/\+/g, ' ')); } catch (e) { return text; }
    }

    // The value of a query parameter, '' when absent.
    function parameter(query, name) {
        var pairs = String(query || '').replace(/^\?/, '').split('&');
        for (var i = 0; i < pairs.length; i++) {
            var eq = pairs[i].indexOf('=');
            var key = eq < 0 ? pairs[i] : pairs[i].substring(0, eq);
            if (decode(key) === name) return eq < 0 ? '' : decode(pairs[i].substring(eq + 1));
        }
        return '';
    }

    // The wallboard resources of the user (run as the main administrator,
    // who may ask for any user).
    function wallboard(address, list) {
        var path = '/rest/user/' + address + '/wallboard' + (list ? '/' + encodeURIComponent(list) : '');
        return parse(system.restApi({ method: 'GET', path: path }));
    }

    function info(request) {
        var domain = system.domainGet(request.domain, 'name');
        var name = system.accountGet(request.domain, request.user, 'alias-name');
        var answer = { groups: [], statistics: null };
        if (domain && name) {
            var address = encodeURIComponent(name) + '@' + encodeURIComponent(domain);
            answer.groups = wallboard(address, '') || [];
            var wanted = parameter(request.data, 'acd');
            var names = answer.groups.map(function (g) { return g.name; });
            if (wanted) names = wanted.split(',').filter(function (n) { return names.indexOf(n) >= 0; });
            if (names.length > 0) answer.statistics = wallboard(address, names.join(','));
        }
        system.restApiCallback(request.id, JSON.stringify(answer));
    }

    return { info: info };
})();

system.getAcdInfo = function (request) { Stats.info(request); };
