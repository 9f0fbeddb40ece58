/*
 * ZORV-PCM — offline write queue.
 *
 * API writes made without a connection are kept in IndexedDB (database
 * "zorv-offline", store "requests", in the order they were made). Each entry:
 *   {id, method, url, data, headers: {"X-Idempotency-Key": uuid, ...}, created_at, user_id, label?}
 * `label` is what the page called the write ("Leitura de horímetro ESC-100: 1.250 h"), shown
 * in the list of pending writes; it is never sent.
 *
 * When the connection returns (and when a page loads) the entries are sent,
 * oldest first, as one batch to POST /api/sync/bulk:
 *   {"requests": [{"method", "url", "data", "headers"}, ...]}
 * with the current login token on the batch itself. The answer carries one
 * result per item, in order; an entry is removed only when its result came
 * back. A failed batch (no network, server error, expired login) keeps every
 * entry for the next attempt. Items the server refused (status >= 400) did
 * reach it, so they are removed too, and the user is told about them; the
 * exception is 401 (login expired: nothing was applied), which stays queued
 * under a new key until the user logs in again.
 * Because each entry keeps its idempotency key, sending it again after a lost
 * answer is answered from the server's records instead of being applied twice.
 *
 * Entries remember the user who made them (user_id) and are replayed only
 * while that user is logged in.
 *
 * Events on window:
 *   "zorv:queue-changed"  detail {count}
 *   "zorv:sync-start"     detail {count}
 *   "zorv:sync-done"      detail {sent, failed: [...], remaining, error?}
 */
(function (global) {
  'use strict';

  var ZORV = global.ZORV = global.ZORV || {};

  var DB_NAME = 'zorv-offline';
  var DB_VERSION = 1;
  var STORE = 'requests';
  var SYNC_URL = '/api/sync/bulk';
  var BATCH_SIZE = 50;
  var TOKEN_KEY = 'zorv_token';

  var dbPromise = null;

  function openDb() {
    if (dbPromise) return dbPromise;
    dbPromise = new Promise(function (resolve, reject) {
      if (!global.indexedDB) { reject(new Error('IndexedDB indisponível neste navegador')); return; }
      var req = global.indexedDB.open(DB_NAME, DB_VERSION);
      req.onupgradeneeded = function () {
        var db = req.result;
        if (!db.objectStoreNames.contains(STORE)) {
          db.createObjectStore(STORE, { keyPath: 'id', autoIncrement: true });
        }
      };
      req.onsuccess = function () {
        var db = req.result;
        db.onversionchange = function () { db.close(); dbPromise = null; };
        resolve(db);
      };
      req.onerror = function () { dbPromise = null; reject(req.error); };
      req.onblocked = function () { /* another tab holds an old version; it closes on versionchange */ };
    });
    return dbPromise;
  }

  function tx(mode, work) {
    return openDb().then(function (db) {
      return new Promise(function (resolve, reject) {
        var t = db.transaction(STORE, mode);
        var store = t.objectStore(STORE);
        var result;
        Promise.resolve(work(store, function (r) { result = r; })).catch(reject);
        t.oncomplete = function () { resolve(result); };
        t.onerror = function () { reject(t.error); };
        t.onabort = function () { reject(t.error || new Error('transação abortada')); };
      });
    });
  }

  function uuid() {
    if (ZORV.uuid) return ZORV.uuid();
    return global.crypto.randomUUID();
  }

  function hasHeader(headers, name) {
    var lower = name.toLowerCase();
    return Object.keys(headers).some(function (h) { return h.toLowerCase() === lower; });
  }

  function token() {
    try { var t = global.localStorage.getItem(TOKEN_KEY); if (t) return t; } catch (e) { /* storage blocked */ }
    var m = document.cookie.match(/(?:^|; )auth_token=([^;]*)/);
    return m ? decodeURIComponent(m[1]) : null;
  }

  // Id of the logged-in user (kept by the login page). On a tablet shared
  // by several people, each one's writes are sent only under their own login.
  function owner() {
    try {
      var u = JSON.parse(global.localStorage.getItem('zorv_user') || 'null');
      return u && u.id != null ? u.id : null;
    } catch (e) { return null; }
  }

  function mine(entry) {
    return entry.user_id == null || entry.user_id === owner();
  }

  function notify(message, type) {
    if (ZORV.toast) ZORV.toast(message, type);
    else (type === 'danger' ? console.error : console.log)(message);
  }

  function emit(name, detail) {
    global.dispatchEvent(new CustomEvent(name, { detail: detail }));
  }

  async function emitCount() {
    try { emit('zorv:queue-changed', { count: await count() }); } catch (e) { /* no storage */ }
  }

  // ------------------------------------------------------------ the store

  /** Adds a write; answers the stored entry (with its id and idempotency key). */
  async function enqueue(item) {
    var headers = Object.assign({}, item.headers || {});
    // Login tokens are never stored: replays go out with the login of the
    // moment they are sent.
    Object.keys(headers).forEach(function (h) {
      if (/^(authorization|cookie)$/i.test(h)) delete headers[h];
    });
    if (!hasHeader(headers, 'X-Idempotency-Key')) headers['X-Idempotency-Key'] = uuid();
    var entry = {
      method: String(item.method || 'POST').toUpperCase(),
      url: item.url,
      data: item.data === undefined ? null : item.data,
      headers: headers,
      created_at: new Date().toISOString(),
      user_id: owner()
    };
    if (typeof item.label === 'string' && item.label.trim()) entry.label = item.label.trim().slice(0, 200);
    if (typeof entry.url !== 'string' || entry.url.charAt(0) !== '/') {
      throw new Error('URL inválida para a fila: ' + entry.url);
    }
    entry.id = await tx('readwrite', function (store, done) {
      var r = store.add(entry);
      r.onsuccess = function () { done(r.result); };
    });
    emitCount();
    return entry;
  }

  /** Every entry on this device, oldest first. */
  function listAll() {
    return tx('readonly', function (store, done) {
      var r = store.getAll();
      r.onsuccess = function () {
        done((r.result || []).sort(function (a, b) { return a.id - b.id; }));
      };
    });
  }

  /** The entries of the logged-in user (and those made without a login), oldest first. */
  function list() {
    return listAll().then(function (all) { return all.filter(mine); });
  }

  function count() {
    return list().then(function (l) { return l.length; });
  }

  function removeIds(ids) {
    if (!ids.length) return Promise.resolve();
    return tx('readwrite', function (store) {
      ids.forEach(function (id) { store.delete(id); });
    });
  }

  function rekeyEntries(entries) {
    return tx('readwrite', function (store) {
      entries.forEach(function (e) {
        var headers = {};
        Object.keys(e.headers || {}).forEach(function (h) {
          if (h.toLowerCase() !== 'x-idempotency-key') headers[h] = e.headers[h];
        });
        headers['X-Idempotency-Key'] = uuid();
        store.put(Object.assign({}, e, { headers: headers }));
      });
    });
  }

  async function clear() {
    await tx('readwrite', function (store) { store.clear(); });
    emitCount();
  }

  // ------------------------------------------------------------- replaying

  var running = null;

  function describe(entry, result) {
    var body = result.body;
    var msg = '';
    if (ZORV.errorMessage && (body && typeof body === 'object')) msg = ZORV.errorMessage(result.status, body);
    else if (result.error) msg = result.error;
    else if (typeof body === 'string' && body.length < 200) msg = body;
    else msg = 'status ' + result.status;
    return (entry.label || entry.method + ' ' + entry.url) + ' — ' + msg;
  }

  async function sendBatch(entries) {
    var headers = { 'Content-Type': 'application/json', Accept: 'application/json' };
    var t = token();
    if (t) headers.Authorization = 'Bearer ' + t;
    var body = {
      requests: entries.map(function (e) {
        return { method: e.method, url: e.url, data: e.data, headers: e.headers };
      })
    };
    var res = await fetch(SYNC_URL, {
      method: 'POST',
      headers: headers,
      credentials: 'same-origin',
      cache: 'no-store',
      body: JSON.stringify(body)
    });
    var answer = null;
    try { answer = await res.json(); } catch (e) { answer = null; }
    return { res: res, answer: answer };
  }

  async function doReplay(options) {
    var summary = { sent: 0, failed: [], remaining: 0 };
    var entries = await list();
    if (!entries.length) return summary;
    emit('zorv:sync-start', { count: entries.length });

    for (var start = 0; start < entries.length; start += BATCH_SIZE) {
      var chunk = entries.slice(start, start + BATCH_SIZE);
      var out;
      try {
        out = await sendBatch(chunk);
      } catch (err) {
        summary.error = 'network';
        break;
      }
      if (!out.res.ok || !out.answer || !Array.isArray(out.answer.results)) {
        summary.error = 'http';
        summary.status = out.res.status;
        if (out.res.status === 401) summary.error = 'auth';
        break;
      }
      var results = out.answer.results;
      var done = [];
      var rekey = [];
      for (var i = 0; i < chunk.length && i < results.length; i++) {
        var r = results[i] || {};
        var status = Number(r.status) || 0;
        if (status === 401) {
          // Refused for want of a valid login, so not applied. The server
          // keeps that answer under the entry's key, so the entry stays
          // with a fresh key and goes again after the user logs in.
          rekey.push(chunk[i]);
          continue;
        }
        done.push(chunk[i].id);
        if (r.ok === false || status >= 400) {
          summary.failed.push({ entry: chunk[i], result: r, message: describe(chunk[i], r) });
        } else {
          summary.sent++;
        }
      }
      await removeIds(done);
      if (rekey.length) {
        await rekeyEntries(rekey);
        summary.error = 'auth';
        break;
      }
      // A short answer leaves the unanswered entries for the next attempt.
      if (results.length < chunk.length) { summary.error = 'partial'; break; }
    }

    summary.remaining = await count();
    if (!options.silent) report(summary);
    return summary;
  }

  function report(s) {
    if (s.sent) {
      notify(s.sent === 1 ? '1 operação pendente foi enviada ao servidor.'
        : s.sent + ' operações pendentes foram enviadas ao servidor.', 'success');
    }
    if (s.failed.length) {
      var lines = s.failed.slice(0, 3).map(function (f) { return f.message; });
      if (s.failed.length > 3) lines.push('… e mais ' + (s.failed.length - 3) + '.');
      notify((s.failed.length === 1 ? '1 operação pendente foi recusada pelo servidor:'
        : s.failed.length + ' operações pendentes foram recusadas pelo servidor:') + '\n' + lines.join('\n'), 'danger');
    }
    if (s.error === 'auth') {
      notify('Sua sessão expirou: entre novamente para enviar as operações pendentes. Elas continuam guardadas.', 'warning');
    } else if (s.error === 'http') {
      notify('O servidor não aceitou o envio das operações pendentes (status ' + s.status + '). Elas continuam guardadas e serão reenviadas.', 'warning');
    }
  }

  /**
   * Sends every waiting entry. Only one replay runs at a time (across tabs
   * too, where the browser offers Web Locks). Answers a summary.
   */
  function replay(options) {
    options = options || {};
    if (running) return running;
    var work = function () { return doReplay(options); };
    var p;
    if (global.navigator.locks && global.navigator.locks.request) {
      p = global.navigator.locks.request('zorv-offline-sync', { ifAvailable: true }, function (lock) {
        if (!lock) return { sent: 0, failed: [], remaining: -1, skipped: true };
        return work();
      });
    } else {
      p = work();
    }
    running = p.then(function (s) {
      emit('zorv:sync-done', s);
      emitCount();
      return s;
    }, function (err) {
      var s = { sent: 0, failed: [], remaining: -1, error: String(err && err.message || err) };
      emit('zorv:sync-done', s);
      return s;
    }).finally(function () { running = null; });
    return running;
  }

  ZORV.queue = {
    enqueue: enqueue,
    list: list,
    listAll: listAll,
    count: count,
    clear: clear,
    replay: replay,
    isReplaying: function () { return !!running; },
    SYNC_URL: SYNC_URL
  };

  function tryReplay() {
    if (global.navigator.onLine === false || !token()) return;
    count().then(function (n) { if (n > 0) replay(); }, function () { /* no storage */ });
  }

  global.addEventListener('online', tryReplay);
  document.addEventListener('visibilitychange', function () {
    if (document.visibilityState === 'visible') tryReplay();
  });
  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', function () { emitCount(); tryReplay(); });
  } else {
    emitCount();
    tryReplay();
  }
})(window);
