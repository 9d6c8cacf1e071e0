/*! quenzo demo script: this comment is kept by the minifier. */

// Shows the current time on the page, once a second.
(function () {
  'use strict';

  function pad(n) {
    return n < 10 ? '0' + n : String(n);
  }

  function render() {
    var el = document.getElementById('clock');
    if (!el) {
      return;
    }
    var now = new Date();
    el.textContent = 'It is ' + pad(now.getHours()) + ':' +
      pad(now.getMinutes()) + ':' + pad(now.getSeconds());
  }

  render();
  setInterval(render, 1000);
})();
