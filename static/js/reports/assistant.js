/*
 * The maintenance assistant on the maintenance report page: a question (with an optional
 * year and month) goes to the assistant with the conversation so far; its reply and the
 * sources it used are added below, always as text. Links are made only of http(s) and
 * in-site addresses.
 */
(function () {
  'use strict';

  var root = document.getElementById('assistant');
  if (!root) return;
  var form = document.getElementById('assistant-form');
  var list = document.getElementById('assistant-history');
  var thinking = document.getElementById('assistant-thinking');
  var send = document.getElementById('assistant-send');
  var question = document.getElementById('assistant-question');
  var history = [];

  function safeHref(url) {
    if (/^https?:\/\//i.test(url)) return url;
    if (url.charAt(0) === '/' && url.charAt(1) !== '/' && url.charAt(1) !== '\\') return url;
    return null;
  }

  function sourcesList(sources) {
    var box = document.createElement('div');
    box.className = 'small mt-1';
    var title = document.createElement('span');
    title.className = 'text-body-secondary';
    title.textContent = 'Fontes: ';
    box.appendChild(title);
    sources.forEach(function (s, i) {
      if (i > 0) box.appendChild(document.createTextNode(' · '));
      var href = safeHref(String(s));
      var el;
      if (href) {
        el = document.createElement('a');
        el.href = href;
        if (/^https?:/i.test(href)) { el.target = '_blank'; el.rel = 'noopener noreferrer'; }
      } else {
        el = document.createElement('span');
      }
      el.className = 'text-break';
      el.textContent = String(s);
      box.appendChild(el);
    });
    return box;
  }

  function entry(role, text, extra) {
    var li = document.createElement('li');
    li.className = 'mb-2 p-2 rounded ' + (role === 'user' ? 'bg-body-tertiary' : 'border');
    li.setAttribute('data-role', role);
    var who = document.createElement('div');
    who.className = 'small fw-semibold';
    who.textContent = role === 'user' ? 'Você' : role === 'error' ? 'Erro' : 'Assistente';
    var body = document.createElement('div');
    body.className = 'text-break';
    body.style.whiteSpace = 'pre-wrap';
    body.textContent = text;
    li.appendChild(who);
    li.appendChild(body);
    if (extra) li.appendChild(extra);
    list.appendChild(li);
    li.scrollIntoView({ block: 'nearest' });
    return li;
  }

  function busy(on) {
    thinking.hidden = !on;
    send.disabled = on;
    root.setAttribute('aria-busy', on ? 'true' : 'false');
  }

  function filters() {
    var out = {};
    var year = form.elements.year.value.trim();
    var month = form.elements.month.value;
    if (year) out.year = Number(year);
    if (year && month) out.month = Number(month);
    return out;
  }

  form.addEventListener('submit', async function (ev) {
    ev.preventDefault();
    var text = question.value.trim();
    if (!text || send.disabled) return;
    var asked = history.concat([{ role: 'user', content: text }]);
    entry('user', text);
    question.value = '';
    busy(true);
    try {
      var answer = await ZORV.api.post('/api/reports/maintenance/ai-chat', { messages: asked, filters: filters() },
        { silent: true, queue: false });
      var reply = String((answer && answer.reply) || '');
      var sources = (answer && Array.isArray(answer.sources)) ? answer.sources : [];
      history = asked.concat([{ role: 'assistant', content: reply }]);
      entry('assistant', reply, sources.length ? sourcesList(sources) : null);
    } catch (e) {
      entry('error', (e && e.message) || 'Não foi possível consultar o assistente.');
      question.value = text;
    } finally {
      busy(false);
      question.focus();
    }
  });

  question.addEventListener('keydown', function (ev) {
    if (ev.key === 'Enter' && !ev.shiftKey) {
      ev.preventDefault();
      if (form.reportValidity()) form.requestSubmit();
    }
  });
})();
