// Issue attachments: multipart upload to /api/issues/{id}/attachments, listing, deletion, and the download
// at the attachment's relative `url` ("/api/files/{id}?sign=...&updated=..."), which needs no bearer token.
import { createHash } from 'node:crypto';
import { HttpError, Raw, badRequest, notFound } from '../lib/router.mjs';
import { issueView } from './issues.mjs';
import { userRef } from './users.mjs';

const MIME_BY_EXTENSION = {
  txt: 'text/plain',
  md: 'text/markdown',
  csv: 'text/csv',
  html: 'text/html',
  json: 'application/json',
  xml: 'application/xml',
  pdf: 'application/pdf',
  zip: 'application/zip',
  gz: 'application/gzip',
  png: 'image/png',
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  gif: 'image/gif',
  svg: 'image/svg+xml',
  log: 'text/plain',
};

function extensionOf(name) {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : '';
}

export function attachmentView(state, issue, a) {
  return {
    $type: 'IssueAttachment',
    id: a.id,
    name: a.name,
    url: a.url ?? state.url(`/api/files/${a.id}?sign=${a.sign}&updated=${a.updated}`),
    thumbnailURL: null,
    size: a.bytes.length,
    extension: extensionOf(a.name),
    charset: a.mimeType.startsWith('text/') ? 'UTF-8' : null,
    mimeType: a.mimeType,
    metaData: a.mimeType.startsWith('image/') ? '' : null,
    created: a.created,
    updated: a.updated,
    author: () => userRef(state, a.author),
    issue: () => issueView(state, issue),
    comment: null,
    draft: false,
    removed: false,
    visibility: null,
  };
}

export function addAttachment(state, issue, { name, bytes, mimeType, author, created, url }) {
  const now = created ?? state.now();
  const id = state.nextId('attachment');
  const a = {
    id,
    name,
    bytes,
    mimeType: mimeType ?? MIME_BY_EXTENSION[extensionOf(name)] ?? 'application/octet-stream',
    created: now,
    updated: now,
    author,
    sign: createHash('sha256').update(`${id}:${now}`).digest('base64url').slice(0, 24),
    // A fixture may give the file an absolute URL of its own (another host serving it).
    url,
  };
  issue.attachments.push(a);
  state.recordActivity(issue, author, {
    timestamp: now,
    category: 'AttachmentsCategory',
    $type: 'AttachmentActivityItem',
    field: { $type: 'PredefinedFilterField', name: 'attachments' },
    added: () => [attachmentView(state, issue, a)],
    removed: [],
  });
  state.touch(issue, author);
  return a;
}

// The value of one parameter of a Content-Disposition header: quoted, plain, or RFC 5987 (name*=UTF-8''...).
function dispositionParam(header, name) {
  const ext = new RegExp(`;\\s*${name}\\*\\s*=\\s*([^']*)'[^']*'([^;]*)`, 'i').exec(header);
  if (ext) {
    try {
      return decodeURIComponent(ext[2].trim());
    } catch {
      return ext[2].trim();
    }
  }
  const quoted = new RegExp(`;\\s*${name}\\s*=\\s*"((?:[^"\\\\]|\\\\.)*)"`, 'i').exec(header);
  if (quoted) {
    return quoted[1].replace(/\\(.)/g, '$1');
  }
  const plain = new RegExp(`;\\s*${name}\\s*=\\s*([^;\\s]+)`, 'i').exec(header);
  return plain ? plain[1] : null;
}

// Splits a multipart/form-data body into its parts: { headers, name, filename, contentType, data }.
export function parseMultipart(contentType, body) {
  const m = /boundary=(?:"([^"]+)"|([^;\s]+))/i.exec(contentType ?? '');
  if (!/^multipart\/form-data/i.test(contentType ?? '') || !m) {
    throw badRequest('Expected a multipart/form-data request body');
  }
  const delimiter = Buffer.from(`--${m[1] ?? m[2]}`);
  const parts = [];
  let pos = body.indexOf(delimiter);
  if (pos < 0) {
    throw badRequest('Malformed multipart body: no boundary found');
  }
  for (;;) {
    pos += delimiter.length;
    if (body.subarray(pos, pos + 2).toString() === '--') {
      return parts;
    }
    if (body.subarray(pos, pos + 2).toString() === '\r\n') {
      pos += 2;
    }
    const headerEnd = body.indexOf('\r\n\r\n', pos);
    const next = body.indexOf(Buffer.concat([Buffer.from('\r\n'), delimiter]), pos);
    if (headerEnd < 0 || next < 0 || headerEnd > next) {
      throw badRequest('Malformed multipart body');
    }
    const headers = {};
    for (const line of body.subarray(pos, headerEnd).toString('utf8').split('\r\n')) {
      const colon = line.indexOf(':');
      if (colon > 0) {
        headers[line.slice(0, colon).trim().toLowerCase()] = line.slice(colon + 1).trim();
      }
    }
    const disposition = headers['content-disposition'] ?? '';
    parts.push({
      headers,
      name: dispositionParam(disposition, 'name'),
      filename: dispositionParam(disposition, 'filename'),
      contentType: headers['content-type'] ?? null,
      data: Buffer.from(body.subarray(headerEnd + 4, next)),
    });
    pos = next + 2;
  }
}

export function register(router) {
  router.add('GET', '/api/issues/:issue/attachments', (ctx) => {
    const issue = ctx.state.issueOrThrow(ctx.params.issue);
    return ctx.page(issue.attachments.map((a) => attachmentView(ctx.state, issue, a)));
  });

  router.add('POST', '/api/issues/:issue/attachments', (ctx) => {
    const issue = ctx.state.issueOrThrow(ctx.params.issue);
    const files = parseMultipart(ctx.req.headers['content-type'], ctx.rawBody).filter((p) => p.filename !== null);
    if (files.length === 0) {
      throw badRequest('No files to attach');
    }
    const created = files.map((p) => {
      const given = p.contentType && !/^application\/octet-stream/i.test(p.contentType) ? p.contentType : undefined;
      return addAttachment(ctx.state, issue, { name: p.filename, bytes: p.data, mimeType: given, author: ctx.user.login });
    });
    return created.map((a) => attachmentView(ctx.state, issue, a));
  });

  const attachmentOf = (ctx) => {
    const issue = ctx.state.issueOrThrow(ctx.params.issue);
    const a = issue.attachments.find((x) => x.id === ctx.params.attachment);
    if (!a) {
      throw notFound(ctx.params.attachment);
    }
    return [issue, a];
  };

  router.add('GET', '/api/issues/:issue/attachments/:attachment', (ctx) => {
    const [issue, a] = attachmentOf(ctx);
    return attachmentView(ctx.state, issue, a);
  });

  router.add('DELETE', '/api/issues/:issue/attachments/:attachment', (ctx) => {
    const [issue, a] = attachmentOf(ctx);
    issue.attachments.splice(issue.attachments.indexOf(a), 1);
    ctx.state.recordActivity(issue, ctx.user.login, {
      category: 'AttachmentsCategory',
      $type: 'AttachmentActivityItem',
      field: { $type: 'PredefinedFilterField', name: 'attachments' },
      added: [],
      removed: [{ ...attachmentView(ctx.state, issue, a), removed: true }],
    });
    ctx.state.touch(issue, ctx.user.login);
  });

  // The signed file URL works without a token; a wrong or missing sign needs one.
  router.add(
    'GET',
    '/api/files/:file',
    (ctx) => {
      const a = ctx.state.issues.flatMap((i) => i.attachments).find((x) => x.id === ctx.params.file);
      if (!a) {
        throw notFound(ctx.params.file);
      }
      if (ctx.query.get('sign') !== a.sign && !ctx.user) {
        throw new HttpError(401, 'You are not logged in.');
      }
      return new Raw(
        200,
        {
          'content-type': a.mimeType,
          'content-length': String(a.bytes.length),
          'content-disposition': `attachment; filename*=UTF-8''${encodeURIComponent(a.name)}`,
        },
        a.bytes,
      );
    },
    { public: true },
  );
}
