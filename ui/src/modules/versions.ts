// Semantic-version precedence, as the core orders module versions: numbers part by part, a
// pre-release below its release, pre-release identifiers numerically or in text order, build
// metadata last (in text order, so two builds of one version are never equal).
function parts(version: string) {
  const [rest, build = ''] = version.split('+', 2) as [string, string?];
  const dash = rest.indexOf('-');
  const core = (dash < 0 ? rest : rest.slice(0, dash)).split('.').map(Number);
  const pre = dash < 0 ? [] : rest.slice(dash + 1).split('.');
  return { core, pre, build };
}

function compareIdentifiers(a: string, b: string): number {
  const numeric = /^\d+$/;
  if (numeric.test(a) && numeric.test(b)) return Number(a) - Number(b);
  if (numeric.test(a)) return -1;
  if (numeric.test(b)) return 1;
  return a < b ? -1 : a > b ? 1 : 0;
}

export function compareVersions(a: string, b: string): number {
  const x = parts(a);
  const y = parts(b);
  for (let i = 0; i < 3; i++) {
    const d = (x.core[i] ?? 0) - (y.core[i] ?? 0);
    if (d !== 0) return Math.sign(d);
  }
  if (x.pre.length === 0 || y.pre.length === 0) {
    const d = (x.pre.length === 0 ? 1 : 0) - (y.pre.length === 0 ? 1 : 0);
    if (d !== 0) return d;
  } else {
    for (let i = 0; i < Math.min(x.pre.length, y.pre.length); i++) {
      const d = compareIdentifiers(x.pre[i], y.pre[i]);
      if (d !== 0) return Math.sign(d);
    }
    if (x.pre.length !== y.pre.length) return Math.sign(x.pre.length - y.pre.length);
  }
  return x.build < y.build ? -1 : x.build > y.build ? 1 : 0;
}
