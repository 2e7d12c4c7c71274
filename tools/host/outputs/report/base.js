// What every part of the report page shares: the colours of the outputs and marks, a value
// with 9 significant digits and a way to make elements. The page's script is base.js, marks.js,
// scope.js, validate.js and report.js, run in this order in one script.
const ReportBase = (function () {
  'use strict';

  const COLORS = ['#1f5fa8', '#b5491a', '#2a8a3e', '#7a3fa0', '#a08a1f', '#1f8a8a'];
  const MARKED = '#e08a00';

  // A value with 9 significant digits, enough to tell any two 32-bit floats apart.
  function fmt9(v) {
    if (v == null) return '–';
    if (!Number.isFinite(v)) return String(v);
    return String(Number(v.toPrecision(9)));
  }

  function el(tag, attrs, text) {
    const node = document.createElement(tag);
    for (const [k, v] of Object.entries(attrs || {})) node.setAttribute(k, v);
    if (text != null) node.textContent = text;
    return node;
  }

  // Samples visible on the x scale.
  function visible(u) {
    return (u.scales.x.max - u.scales.x.min) + 1;
  }

  return { COLORS, MARKED, fmt9, el, visible };
})();
