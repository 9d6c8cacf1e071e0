/*! The page helper: every script of a page reports to it, and it sets the marker the test waits for. */

// Each script calls e2e.ran(name) when it has done its work, and e2e.wait(promise) for work that
// ends after the load event (a fetch). When the page has loaded and every awaited promise has
// settled, the helper lists what ran, in sorted order (async scripts run in any order), and
// sets data-e2e on the root element: "ready" when everything the root's data-expect names has
// run, a line naming what is missing otherwise.
var e2e = (function () {
  var ran = {};
  var waits = [];
  var failures = [];

  function finish() {
    var root = document.documentElement;
    var expected = (root.getAttribute('data-expect') || '').split(/\s+/).filter(Boolean);
    var names = Object.keys(ran).sort();
    var list = document.getElementById('parts');
    if (list) {
      names.forEach(function (name) {
        var li = document.createElement('li');
        li.textContent = name;
        list.appendChild(li);
      });
    }
    var missing = expected.filter(function (name) { return !ran[name]; });
    if (failures.length) root.setAttribute('data-e2e', 'failed: ' + failures.join('; '));
    else if (missing.length) root.setAttribute('data-e2e', 'missing: ' + missing.join(' '));
    else root.setAttribute('data-e2e', 'ready');
  }

  window.addEventListener('load', function () {
    Promise.all(waits).then(finish, function (err) {
      failures.push(String(err));
      finish();
    });
  });

  return {
    ran: function (name) { ran[name] = true; },
    wait: function (promise) { waits.push(promise); return promise; },
  };
})();

e2e.ran('app');
