// Uses each library for something that shows: jQuery builds the table, lodash groups and
// formats, moment computes dates, d3 draws bars in SVG, Chart.js draws on a canvas and
// bootstrap's Tab switches panes. None of it depends on the clock or on chance.
/* global $, _, moment, d3, Chart, bootstrap */
(function () {
  'use strict';

  var people = [
    { name: 'Ada', team: 'core', since: '2019-03-14' },
    { name: 'Grace', team: 'ops', since: '2016-11-02' },
    { name: 'Alan', team: 'core', since: '2021-06-30' },
    { name: 'Edsger', team: 'research', since: '2018-01-09' },
    { name: 'Barbara', team: 'ops', since: '2020-08-21' },
  ];

  // jQuery: rows, a click handler fired by trigger, data attributes and :even.
  var $body = $('#people tbody');
  function addRow(person, i) {
    var $tr = $('<tr>').data('team', person.team);
    $tr.append($('<th scope="row">').text(i + 1))
      .append($('<td>').text(person.name))
      .append($('<td>').append($('<span class="badge">').addClass(person.team === 'core' ? 'text-bg-primary' : 'text-bg-light').text(person.team)))
      .append($('<td>').text(moment(person.since, 'YYYY-MM-DD').format('MMM D, YYYY')));
    $body.append($tr);
  }
  $.each(people, function (i, person) { addRow(person, i); });
  $('#more').on('click', function () {
    var n = $body.children().length;
    addRow({ name: 'Guest ' + n, team: 'visitors', since: '2024-02-29' }, n);
    $('#rows').text($body.children().length + ' rows');
  }).trigger('click');
  $body.find('tr').filter(':even').find('td:first').css('font-weight', 'bold');
  var core = $body.find('tr').filter(function () { return $(this).data('team') === 'core'; }).length;
  $('#status').removeClass('alert-info').addClass('alert-success').html('jQuery ' + $.fn.jquery.split('.')[0] + ': <b>' + core + '</b> in core');
  e2e.ran('jquery');

  // lodash: groups, sorting, a compiled template.
  var groups = _.map(_.groupBy(_.sortBy(people, 'name'), 'team'), function (list, team) {
    return team + ' (' + _.map(list, 'name').join(', ') + ')';
  });
  $('#groups').text(groups.join('; ') + ' \u2014 chunks: ' + JSON.stringify(_.chunk(_.range(1, 8), 3)));
  var compiled = _.template('<%= _.capitalize(who) %> has <%- n %> <% if (n !== 1) { %>entries<% } else { %>entry<% } %> &amp; ${"no interpolation"}');
  $('#template').text(compiled({ who: 'the table', n: people.length + 1 }));
  e2e.ran('lodash');

  // moment: calendar arithmetic in UTC, durations, relative time between two fixed dates.
  var leap = moment.utc('2024-02-29T12:34:56Z');
  $('#dates').text([
    leap.clone().add(1, 'year').format('dddd, MMMM Do YYYY, HH:mm'),
    leap.clone().endOf('month').add(1, 'ms').format('YYYY-MM-DD'),
    moment.duration(90061, 'seconds').humanize(),
    moment.utc('2020-01-01').from(moment.utc('2024-02-29')),
    leap.isoWeek() + '/' + leap.dayOfYear(),
  ].join(' \u00b7 '));
  e2e.ran('moment');

  // d3: an SVG bar chart of years of service.
  var years = people.map(function (p) { return { name: p.name, years: 2024 - +p.since.slice(0, 4) }; });
  var width = 400, height = 160, margin = { top: 10, right: 10, bottom: 24, left: 30 };
  var x = d3.scaleBand().domain(years.map(function (d) { return d.name; })).range([margin.left, width - margin.right]).padding(0.2);
  var y = d3.scaleLinear().domain([0, d3.max(years, function (d) { return d.years; })]).nice().range([height - margin.bottom, margin.top]);
  var svg = d3.select('#bars').append('svg').attr('width', width).attr('height', height);
  svg.selectAll('rect').data(years).join('rect').attr('class', 'bar')
    .attr('x', function (d) { return x(d.name); }).attr('y', function (d) { return y(d.years); })
    .attr('width', x.bandwidth()).attr('height', function (d) { return y(0) - y(d.years); });
  svg.append('g').attr('transform', 'translate(0,' + (height - margin.bottom) + ')').call(d3.axisBottom(x));
  svg.append('g').attr('transform', 'translate(' + margin.left + ',0)').call(d3.axisLeft(y).ticks(4, d3.format('d')));
  e2e.ran('d3');

  // Chart.js: drawn at once (no animation, no resizing), so the canvas is final when the
  // marker is set; it reports only once something is painted on it.
  var canvas = document.getElementById('chart');
  new Chart(canvas, {
    type: 'bar',
    data: {
      labels: years.map(function (d) { return d.name; }),
      datasets: [{ label: 'years', data: years.map(function (d) { return d.years; }), backgroundColor: '#6f42c1' }],
    },
    options: { animation: false, responsive: false, devicePixelRatio: 1, events: [], plugins: { legend: { display: false } } },
  });
  var painted = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
  if (painted.some(function (v, i) { return i % 4 === 3 && v !== 0; })) e2e.ran('chart');

  // bootstrap: switch to the second tab; panes without "fade" switch without a transition.
  bootstrap.Tab.getOrCreateInstance(document.getElementById('tab-two')).show();
  if ($('#pane-two').hasClass('active') && !$('#pane-one').hasClass('active')) e2e.ran('bootstrap');
})();
