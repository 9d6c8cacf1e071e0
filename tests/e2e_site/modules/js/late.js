// An async script: it may run before the body is parsed, so it waits for the element it fills.
(function (run) {
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', run);
  else run();
})(function () {
  var words = ['async', 'script', 'ran'];
  var el = document.getElementById('late');
  el.textContent = words.map(function (w, i) { return i ? w : w.toUpperCase(); }).join(' ') + '.';
  el.className += ' done';
  e2e.ran('late');
});
