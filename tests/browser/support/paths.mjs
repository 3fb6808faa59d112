// Where the program, the developer tool and the results are.
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const sourceDir = path.resolve(here, '../../..');
export const buildDir = path.resolve(process.env.KR_BUILD_DIR || path.join(sourceDir, 'build-tests'));
export const outDir = path.resolve(process.env.KR_BROWSER_OUT || path.join(buildDir, 'browser'));
export const kestrum = path.join(buildDir, 'kestrum');
export const kestrumDev = path.join(buildDir, 'kestrum-dev');
