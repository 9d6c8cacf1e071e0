// A module imported by another module and by an inline module script.
export class Shape {
  #side;
  static count = 0;

  constructor(kind, side) {
    this.kind = kind;
    this.#side = side;
    Shape.count++;
  }

  get side() { return this.#side; }

  toString() { return `${this.kind}(${this.#side})`; }
}

export const area = (shape) => shape.kind === 'square'
  ? shape.side ** 2
  : Math.round(Math.PI * shape.side ** 2 * 100) / 100;

export default function describe(shapes) {
  return shapes.map((s) => `${s}=${area(s)}`).join(', ');
}

e2e.ran('shapes');
